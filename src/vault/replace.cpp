#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "logging/logging.hpp"
#include "util/files.hpp"
#include "vault/placeholders.hpp"
#include "vault/vault.hpp"

namespace vault {
namespace {

constexpr size_t kBlock = 1 << 20;

// Reads the file from its start in blocks and hands out pieces that end at a
// line break (the last one at the end of the file), so that no placeholder is
// ever cut in two. Returns "" or the read error text.
template <class F>
std::string forEachLineBlock(int fd, const std::string& path, F&& piece) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return "seek " + path + ": " + util::errnoText(errno);
  std::string buf;
  for (;;) {
    size_t old = buf.size();
    buf.resize(old + kBlock);
    ssize_t n;
    do {
      n = ::read(fd, buf.data() + old, kBlock);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return "read " + path + ": " + util::errnoText(errno);
    buf.resize(old + static_cast<size_t>(n));
    if (n == 0) {
      if (!buf.empty()) piece(std::string_view(buf));
      return {};
    }
    const void* nl = ::memrchr(buf.data() + old, '\n', static_cast<size_t>(n));
    if (!nl) continue;
    size_t cut = static_cast<size_t>(static_cast<const char*>(nl) - buf.data()) + 1;
    piece(std::string_view(buf).substr(0, cut));
    buf.erase(0, cut);
  }
}

}  // namespace

void Replace(const http::TransportFactory& http, const std::string& address, const std::string& token,
             const std::string& file) {
  auto& log = logging::InitLogger();
  // Resolved beneath the working directory, a link included: a link committed
  // to a repository must not point the rewrite at the user's other files.
  auto where = util::resolveBeneath(file, util::LastLink::follow);
  if (!where) log.Fatalf("Could not read '%s' - %s", file, where.error());
  // O_NONBLOCK: a FIFO planted at the path must not hold the run forever.
  int fd = ::openat(where->dir(), where->name().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) log.Fatalf("Could not read '%s' - %s", file, "open " + file + ": " + util::errnoText(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    log.Fatalf("Could not read '%s' - %s", file, "stat " + file + ": " + util::errnoText(errno));
  if (S_ISDIR(st.st_mode))
    log.Fatalf("Could not read '%s' - %s", file, "read " + file + ": " + util::errnoText(EISDIR));
  if (!S_ISREG(st.st_mode)) log.Fatalf("Could not read '%s' - %s", file, "read " + file + ": not a regular file");
  const std::string target = where->relative();

  // Every value is read before anything is written: an unresolvable
  // placeholder ends the process with the file untouched.
  std::unordered_map<std::string, std::string> table;
  std::string err = forEachLineBlock(fd, file, [&](std::string_view text) {
    forEachPlaceholder(text, [&](size_t offset, size_t length) {
      std::string whole(text.substr(offset, length));
      if (table.count(whole)) return;
      auto [path, key] = splitReference(placeholderReference(whole));
      table.emplace(whole, ReadSecretValue(http, address, token, std::string(path), std::string(key)));
    });
  });
  if (!err.empty()) log.Fatalf("Could not read '%s' - %s", file, err);

  util::AtomicFile out(target, 0500, util::FileKind::secret);
  std::string werr = out.open().error();
  if (werr.empty()) {
    std::string piece;
    bool changed = false;
    std::string rerr = forEachLineBlock(fd, file, [&](std::string_view text) {
      if (!werr.empty() || changed) return;
      piece.clear();
      size_t last = 0;
      forEachPlaceholder(text, [&](size_t offset, size_t length) {
        auto it = table.find(std::string(text.substr(offset, length)));
        if (it == table.end()) {
          changed = true;
          return;
        }
        piece.append(text.substr(last, offset - last));
        piece.append(it->second);
        last = offset + length;
      });
      piece.append(text.substr(last));
      werr = out.write(piece).error();
    });
    if (werr.empty()) werr = rerr;
    if (werr.empty() && changed) werr = "the file changed while it was being read";
  }
  ::close(fd);
  if (werr.empty()) werr = out.commit().error();
  if (!werr.empty()) log.Fatalf("Could not replace placeholders in '%s' - %s", file, werr);
  log.Infof("Successfully replaced placeholders in '%s'.", file);
}

}  // namespace vault
