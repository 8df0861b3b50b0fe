/*
 * Builds the vault branch of the command tree, with a nested dump subgroup. The address is bound
 * once on vault and shared by the commands of both groups; the dump commands also share a token
 * and an output folder bound on dump. The add functions receive shared pointers to these objects,
 * so a command reads what the parser stored by the time it runs.
 */
#include "cmd/vault.hpp"

namespace cmd {

// The group's commands, one file each.
using AddVaultCommand = void(Command& group, Deps& deps, VaultGroupOptions vault);
using AddVaultDumpCommand = void(Command& group, Deps& deps, VaultGroupOptions vault, VaultDumpGroupOptions dump);
AddVaultCommand addVaultGcpKey, addVaultGet, addVaultGetAll, addVaultLogin, addVaultReplace;
AddVaultDumpCommand addVaultDumpApproles, addVaultDumpPolicies;

void addVaultGroup(Command& root, Deps& deps) {
  auto options = std::make_shared<VaultOptions>();
  Command& vault = *root.add(newGroup("vault", "Vault-related functionality"));
  stringFlag(vault.persistentFlags, &options->address, "address", 'a', deps.endpoints.vault, "Vault Address");

  // Kept apart from the vault options because only the dump commands share these flags; get and
  // gcpKey bind a token and a destination of their own.
  auto dumpOptions = std::make_shared<VaultDumpOptions>();
  Command& dump = *vault.add(newGroup("dump", "Dump Vault data to disk.",
                                      "Dump Vault data to disk, for committing to GitHub. Two-way sync functionality "
                                      "may be planned in the future. Vault is and will remain the source of truth for "
                                      "AppRoles, policies and role sets."));
  defaultFromEnvironment(stringFlag(dump.persistentFlags, &dumpOptions->token, "token", 't', "", "Vault Token"),
                         "VAULT_TOKEN");
  stringFlag(dump.persistentFlags, &dumpOptions->out, "out", 'o', "", "Destination folder to output the data to");
  for (AddVaultDumpCommand* add : {addVaultDumpApproles, addVaultDumpPolicies}) add(dump, deps, options, dumpOptions);

  for (AddVaultCommand* add : {addVaultGcpKey, addVaultGet, addVaultGetAll, addVaultLogin, addVaultReplace})
    add(vault, deps, options);
}

}  // namespace cmd
