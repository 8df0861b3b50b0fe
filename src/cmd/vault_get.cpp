#include "cmd/handlers.hpp"
#include "cmd/settings.hpp"
#include "cmd/vault_files.hpp"
#include "logging/logging.hpp"
#include "vault/vault.hpp"

namespace cmd {

int getSecret(const Args&) {
  auto& s = settings();
  auto& log = logging::InitLogger();
  logging::StartGitHubGroup("Vault Secret Retrieval");
  std::string value = vault::ReadSecretValue(s.vaultAddr, s.vaultToken, s.vaultPath, s.key);
  if (auto st = writeVaultFile(s.destFilePath, value, 0500); !st)
    log.Fatalf("Could not write secret to disk - %s", st.error());
  log.Infof("Successfully wrote value to %s", s.destFilePath);
  logging::EndGitHubGroup();
  return 0;
}

}  // namespace cmd
