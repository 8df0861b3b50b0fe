/*
 * Trades an AppRole role ID and secret ID for a Vault token and leaves it in .token, relative to
 * the working directory. addVaultLogin registers the command and ties its flags to the Options
 * object that run reads. The file is written only after the login call has returned.
 */
#include "cmd/vault.hpp"
#include "cmd/vault_files.hpp"
#include "logging/logging.hpp"
#include "vault/vault.hpp"

namespace cmd {
namespace vault_login {
namespace {

struct Options {
  Args args;
  VaultGroupOptions vault;
  std::string roleID;
  std::string secretID;
};

int run(const Options& o, Deps& deps) {
  auto& log = logging::InitLogger();
  logging::StartGitHubGroup("Vault AppRole Login");
  std::string token = vault::Login(deps.http, o.vault->address, o.roleID, o.secretID);
  // Mode 0600 lets only the owner read and write the token. Fatalf ends the process, so the
  // success line below is reached only after a completed write.
  if (auto st = writeVaultFile(".token", token, 0600); !st)
    log.Fatalf("Could not write token to .token - %s", st.error());
  log.Info("Successfully wrote token to .token");
  logging::EndGitHubGroup();
  return 0;
}

}  // namespace
}  // namespace vault_login

void addVaultLogin(Command& group, Deps& deps, VaultGroupOptions vault) {
  auto [c, o] =
      addCommand<vault_login::Options>(group,
                                       {"login", "Get a token from Vault using an AppRole role ID and secret ID",
                                        "Log into Vault with an AppRole, which requires a role ID and a secret ID. "
                                        "Locking the AppRole down to a CIDR may come later.\n\n"
                                        "This writes a short-lived token to .token. That token gives access to the "
                                        "resources its policies allow, and is an argument of all the other vault "
                                        "commands."},
                                       deps, vault_login::run);
  // run dereferences this for the address, so it has to be set before the command runs.
  o.vault = std::move(vault);
  stringFlag(c.localFlags, &o.roleID, "roleID", 'r', "", "Role ID");
  stringFlag(c.localFlags, &o.secretID, "secretID", 's', "", "Secret ID");
}

}  // namespace cmd
