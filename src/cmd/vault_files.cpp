/*
 * Holds the listing loop behind the dump commands and the file writing they share with the
 * commands that fetch a single secret. dumpEach checks each listed name, hands it to the caller's
 * function and remembers any failure for the exit status.
 */
#include "cmd/vault_files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "logging/format.hpp"
#include "logging/logging.hpp"
#include "util/files.hpp"
#include "util/strings.hpp"
#include "vault/vault.hpp"

namespace cmd {

util::Status writeVaultFile(const std::string& path, std::string_view content, mode_t mode) {
  // An omitted --out can arrive as an empty path, since that flag defaults to empty; it is
  // reported like a failed open.
  if (path.empty()) return util::fail("open : " + util::errnoText(ENOENT));
  return util::writeFileAtomic(path, content, mode, util::FileKind::secret);
}

util::Status plainFileName(std::string_view name) {
  // A slash or a dot name could lead out of the folder, and a NUL would cut the path short: a/b
  // and .. are refused, read-all passes.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return util::fail(util::goQuote(name) + " is not a valid file name");
  return {};
}

int dumpEach(const http::TransportFactory& http, const std::string& address, const std::string& token,
             const std::string& out, const std::string& listPath,
             const std::function<util::Status(const std::string& name)>& write) {
  auto& log = logging::InitLogger();
  // A folder that cannot be made shows in each file's own write error.
  (void)util::makeDirectoriesBeneath(out.empty() ? "." : out, 0755);
  bool failed = false;
  for (const auto& entry : vault::ListPath(http, address, token, listPath)) {
    if (entry.isNull()) continue;
    std::string name = vault::valueText(entry);
    util::Status st = plainFileName(name);
    // The check comes first because the dump commands put the name into both a request path and a
    // file path. A refused name skips write and is logged below.
    if (st) st = write(name);
    if (!st) {
      log.Errorf("Could not write report - %s", st.error());
      failed = true;
    }
  }
  return failed ? 1 : 0;
}

}  // namespace cmd
