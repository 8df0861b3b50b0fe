/*
 * Fills the Vault placeholders of one file in place. addVaultReplace registers the command and its
 * flags, and run hands the parsed values to vault::Replace, which does the fetching and rewriting.
 */
#include "cmd/vault.hpp"
#include "logging/logging.hpp"
#include "vault/vault.hpp"

namespace cmd {
namespace vault_replace {
namespace {

struct Options {
  Args args;
  VaultGroupOptions vault;
  std::string token;
  std::string file;
};

int run(const Options& o, Deps& deps) {
  logging::StartGitHubGroup("Vault Placeholder Replace");
  // Nothing is returned to check here, so the exit status is 0 whenever this call comes back; a
  // failure has to end the run from inside it.
  vault::Replace(deps.http, o.vault->address, o.token, o.file);
  logging::EndGitHubGroup();
  return 0;
}

}  // namespace
}  // namespace vault_replace

void addVaultReplace(Command& group, Deps& deps, VaultGroupOptions vault) {
  auto [c, o] =
      addCommand<vault_replace::Options>(group,
                                         {"replace", "Replace all Vault placeholders in a file with their values",
                                          "Replace all Vault placeholders in a file with their value in Vault. "
                                          "Placeholders take the form:\n\n"
                                          "    ${/path/to/secret}\n\n"
                                          "The command fails if any of the paths do not exist in Vault.\n\n"
                                          "The replacement is made in place: the file is overwritten with the new "
                                          "version."},
                                         deps, vault_replace::run);
  o.vault = std::move(vault);
  // VAULT_TOKEN supplies the default, so the token need not appear on the command line.
  defaultFromEnvironment(stringFlag(c.localFlags, &o.token, "token", 't', "", "Vault Token"), "VAULT_TOKEN");
  stringFlag(c.localFlags, &o.file, "file", 'f', "", "File to make replacements in");
}

}  // namespace cmd
