#include "cmd/handlers.hpp"
#include "cmd/settings.hpp"
#include "logging/logging.hpp"
#include "vault/vault.hpp"

namespace cmd {

int vaultReplace(const Args&) {
  auto& s = settings();
  logging::StartGitHubGroup("Vault Placeholder Replace");
  vault::Replace(s.vaultAddr, s.vaultToken, s.replaceFile);
  logging::EndGitHubGroup();
  return 0;
}

}  // namespace cmd
