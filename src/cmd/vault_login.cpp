#include "cmd/handlers.hpp"
#include "cmd/settings.hpp"
#include "cmd/vault_files.hpp"
#include "logging/logging.hpp"
#include "vault/vault.hpp"

namespace cmd {

int vaultLogin(const Args&) {
  auto& s = settings();
  auto& log = logging::InitLogger();
  logging::StartGitHubGroup("Vault AppRole Login");
  std::string token = vault::Login(s.vaultAddr, s.roleID, s.secretID);
  if (auto st = writeVaultFile(".token", token, 0600); !st)
    log.Fatalf("Could not write token to .token - %s", st.error());
  log.Info("Successfully wrote token to .token");
  logging::EndGitHubGroup();
  return 0;
}

}  // namespace cmd
