/*
 * Fetches one value from Vault by path and key and writes it to a file. run logs the destination
 * but not the value, and a failed write is fatal, so the success line means that the file is in
 * place.
 */
#include "cmd/vault.hpp"
#include "cmd/vault_files.hpp"
#include "logging/logging.hpp"
#include "vault/vault.hpp"

namespace cmd {
namespace vault_get {
namespace {

struct Options {
  Args args;
  VaultGroupOptions vault;
  std::string token;
  std::string path;
  std::string key;
  std::string out;
};

int run(const Options& o, Deps& deps) {
  auto& log = logging::InitLogger();
  logging::StartGitHubGroup("Vault Secret Retrieval");
  // The address comes from the parent group's flag; token, path and key are this command's own.
  std::string value = vault::ReadSecretValue(deps.http, o.vault->address, o.token, o.path, o.key);
  // A new file gets owner-only access without write permission, and an existing one keeps its
  // mode. With an empty --out this fails, as writeVaultFile refuses an empty path.
  if (auto st = writeVaultFile(o.out, value, 0500); !st) log.Fatalf("Could not write secret to disk - %s", st.error());
  log.Infof("Successfully wrote value to %s", o.out);
  logging::EndGitHubGroup();
  return 0;
}

}  // namespace
}  // namespace vault_get

void addVaultGet(Command& group, Deps& deps, VaultGroupOptions vault) {
  auto [c, o] =
      addCommand<vault_get::Options>(group,
                                     {"get", "Retrieve a secret from Vault at a given path, and write it to disk.",
                                      "Retrieve a secret from Vault at a given path, and write it to disk.\n\n"
                                      "Items enabled at /secret are backed by version 2 of the KV secrets engine, "
                                      "therefore their paths must start with /secret/data."},
                                     deps, vault_get::run);
  o.vault = std::move(vault);
  // VAULT_TOKEN supplies the token when the flag is not given, which keeps it off the command
  // line.
  defaultFromEnvironment(stringFlag(c.localFlags, &o.token, "token", 't', "", "Vault Token"), "VAULT_TOKEN");
  stringFlag(c.localFlags, &o.path, "path", 'p', "", "Path in Vault to the key-value pair");
  stringFlag(c.localFlags, &o.key, "key", 'k', "", "Key in the key-value pair list to obtain");
  stringFlag(c.localFlags, &o.out, "out", 'o', "", "Destination to output the value to");
}

}  // namespace cmd
