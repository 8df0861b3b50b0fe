/*
 * Reads the secrets under one Vault path and writes each value to its own file, named by its key.
 * addVaultGetAll ties the flags to the fields of an Options object, and run reads those fields
 * once the command is invoked. The whole map is fetched before anything touches the disk, and a
 * key that fails does not stop the ones after it.
 */
#include <sys/stat.h>

#include "cmd/vault.hpp"
#include "cmd/vault_files.hpp"
#include "logging/logging.hpp"
#include "util/actions.hpp"
#include "util/files.hpp"
#include "vault/vault.hpp"

namespace cmd {
namespace vault_getAll {
namespace {

struct Options {
  Args args;
  VaultGroupOptions vault;
  std::string token;
  std::string path;
  std::string out;
};

int run(const Options& o, Deps& deps) {
  auto& log = logging::InitLogger();
  logging::StartGitHubGroup("Vault Secrets Retrieval");
  vault::DataMap pairs = vault::ReadAllSecretValues(deps.http, o.vault->address, o.token, o.path);
  struct stat st {};
  if (o.out.empty() || ::stat(o.out.c_str(), &st) != 0) {
    if (auto made = util::makeDirectoriesBeneath(o.out, 0700); !made)
      log.Fatalf("Could not write create directory %s - %s", o.out, made.error());
  }
  // Masks are registered for the whole map before the loop below starts, so its log lines come
  // after every value is masked.
  for (const auto& pair : pairs) util::actions::addMask(vault::valueText(pair.value));
  bool failed = false;
  for (const auto& [key, value] : pairs) {
    std::string file = util::joinOut(o.out, key);
    util::Status st = plainFileName(key);
    // This path serves only the error message below: a key that is not a plain file name is never
    // written.
    if (!st) file = o.out + "/" + key;
    if (st) st = writeVaultFile(file, vault::valueText(value), 0500);
    if (!st) {
      log.Errorf("Could not write value of %s/%s to %s - %s", o.path, key, file, st.error());
      failed = true;
      continue;
    }
    log.Infof("Successfully wrote value of %s", key);
  }
  logging::EndGitHubGroup();
  // One failed key is enough for exit status 1, though files already written for other keys stay
  // on disk.
  return failed ? 1 : 0;
}

}  // namespace
}  // namespace vault_getAll

void addVaultGetAll(Command& group, Deps& deps, VaultGroupOptions vault) {
  auto [c, o] = addCommand<vault_getAll::Options>(
      group,
      {"getAll", "Read all secrets from a given path in Vault and write them to disk",
       "Read all secrets from a given path in Vault, and write them to disk in a given "
       "directory. Each file is named after the secret's key, and holds the secret's "
       "value."},
      deps, vault_getAll::run);
  o.vault = std::move(vault);
  defaultFromEnvironment(stringFlag(c.localFlags, &o.token, "token", 't', "", "Vault Token"), "VAULT_TOKEN");
  stringFlag(c.localFlags, &o.path, "path", 'p', "", "Path in Vault to the key-value pair");
  stringFlag(c.localFlags, &o.out, "out", 'o', "", "Destination to output the value to");
}

}  // namespace cmd
