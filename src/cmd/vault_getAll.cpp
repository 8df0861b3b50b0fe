#include <sys/stat.h>

#include "cmd/handlers.hpp"
#include "cmd/settings.hpp"
#include "cmd/vault_files.hpp"
#include "logging/logging.hpp"
#include "util/actions.hpp"
#include "util/exit.hpp"
#include "util/files.hpp"
#include "vault/vault.hpp"

namespace cmd {

int getAllSecrets(const Args&) {
  auto& s = settings();
  auto& log = logging::InitLogger();
  logging::StartGitHubGroup("Vault Secrets Retrieval");
  vault::DataMap pairs = vault::ReadAllSecretValues(s.vaultAddr, s.vaultToken, s.vaultPath);
  struct stat st{};
  if (s.destFilePath.empty() || ::stat(s.destFilePath.c_str(), &st) != 0) {
    if (auto st = util::makeDirectories(s.destFilePath, 0700); !st)
      log.Fatalf("Could not write create directory %s - %s", s.destFilePath, st.error());
  }
  for (const auto& pair : pairs) util::actions::addMask(vault::valueText(pair.value));
  bool failed = false;
  for (const auto& [key, value] : pairs) {
    std::string file = util::joinOut(s.destFilePath, key);
    util::Status st = plainFileName(key);
    if (!st) file = s.destFilePath + "/" + key;
    if (st) st = writeVaultFile(file, vault::valueText(value), 0500);
    if (!st) {
      log.Errorf("Could not write value of %s/%s to %s - %s", s.vaultPath, key, file, st.error());
      failed = true;
      continue;
    }
    log.Infof("Successfully wrote value of %s", key);
  }
  logging::EndGitHubGroup();
  if (failed) util::exitWith(1);
  return 0;
}

}  // namespace cmd
