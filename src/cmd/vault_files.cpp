#include "cmd/vault_files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "logging/format.hpp"
#include "logging/logging.hpp"
#include "vault/vault.hpp"
#include "util/exit.hpp"
#include "util/files.hpp"

namespace cmd {

std::string writeVaultFile(const std::string& path, std::string_view content, mode_t mode) {
  if (path.empty()) return "open : " + util::errnoText(ENOENT);
  return util::writeFileAtomic(path, content, mode, util::FileKind::secret);
}

std::string plainFileNameError(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return logging::goQuote(name) + " is not a valid file name";
  return {};
}

std::string joinOut(const std::string& folder, const std::string& name) {
  if (folder.empty()) return util::cleanPath(name);
  return util::cleanPath(folder + "/" + name);
}

std::string makeDirectories(const std::string& path, mode_t mode) {
  if (path.empty()) return "mkdir : " + util::errnoText(ENOENT);
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return "mkdir " + path + ": " + util::errnoText(ENOTDIR);
  }
  // Parents first.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto e = makeDirectories(trimmed.substr(0, slash), mode); !e.empty()) return e;
  }
  if (::mkdir(trimmed.c_str(), mode) != 0) {
    int err = errno;
    if (err == EEXIST && ::stat(trimmed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return "mkdir " + path + ": " + util::errnoText(err);
  }
  return {};
}

void exitWith(int status) { throw util::ExitRequest{status}; }

void dumpEach(const http::TransportFactory& http, const std::string& address, const std::string& token,
              const std::string& out, const std::string& listPath,
              const std::function<std::string(const std::string& name)>& write) {
  auto& log = logging::InitLogger();
  makeDirectories(out.empty() ? "." : out, 0755);
  bool failed = false;
  for (const auto& entry : vault::ListPath(http, address, token, listPath)) {
    if (entry.isNull()) continue;
    std::string name = vault::valueText(entry);
    std::string err = plainFileNameError(name);
    if (err.empty()) err = write(name);
    if (!err.empty()) {
      log.Errorf("Could not write report - %s", err);
      failed = true;
    }
  }
  if (failed) exitWith(1);
}

}  // namespace cmd
