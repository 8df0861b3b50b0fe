/*
 * Fetches a Google Cloud service account key from Vault and writes it to disk decoded. run reads
 * the key entry for the project and RoleSet, checks that it holds text, masks that text, decodes
 * it as Base64 and saves the result. A failed check, decode or write is fatal, so the success line
 * is logged only once the file is written.
 */
#include "cmd/vault.hpp"
#include "cmd/vault_files.hpp"
#include "logging/logging.hpp"
#include "util/actions.hpp"
#include "util/base64.hpp"
#include "vault/vault.hpp"

namespace cmd {
namespace vault_gcpKey {
namespace {

struct Options {
  Args args;
  VaultGroupOptions vault;
  std::string token;
  std::string project;
  std::string roleSet;
  std::string out;
};

int run(const Options& o, Deps& deps) {
  auto& log = logging::InitLogger();
  logging::StartGitHubGroup("Vault GCP Service Account Key Creation/Retrieval");
  // Project ci and RoleSet deploy give gcp/ci/key/deploy; both flags go in as typed.
  std::string path = logging::gosprintf("gcp/%s/key/%s", o.project, o.roleSet);
  vault::DataMap data = vault::ReadGenericPath(deps.http, o.vault->address, o.token, path);
  const vault::Value* encoded = vault::findMember(data, "private_key_data");
  // A null value counts as missing; a value of another type gets its own message below, so the log
  // tells the two cases apart.
  if (!encoded || encoded->isNull())
    log.Fatalf("Could not decode the service account key - %s", "the answer holds no private_key_data");
  if (!encoded->isString())
    log.Fatalf("Could not decode the service account key - %s",
               std::string("private_key_data is a ") + vault::kindName(encoded->kind) + ", not text");
  // Registered before decoding, so that the encoded key is already masked when a later step logs
  // an error.
  util::actions::addMask(encoded->text);
  // Line breaks inside Base64 text carry nothing.
  std::string compact;
  compact.reserve(encoded->text.size());
  for (char c : encoded->text)
    if (c != '\n' && c != '\r') compact += c;
  // Decodes the copy without line breaks, so a key sent as several lines reads as one run of
  // Base64 text.
  auto key = util::base64Decode(compact, true);
  if (!key) log.Fatalf("Could not decode the service account key - %s", key.error());
  // The mode gives a new file's owner read but not write permission. A later run still succeeds,
  // because the file is replaced rather than opened for writing.
  if (auto st = writeVaultFile(o.out, *key, 0500); !st)
    log.Fatalf("Could not write secret to %s - %s", o.out, st.error());
  log.Infof("Successfully wrote service account key to %s", o.out);
  logging::EndGitHubGroup();
  return 0;
}

}  // namespace
}  // namespace vault_gcpKey

void addVaultGcpKey(Command& group, Deps& deps, VaultGroupOptions vault) {
  auto [c, o] = addCommand<vault_gcpKey::Options>(
      group,
      {"gcpKey", "Generate a Google Cloud Platform service account key on the fly, with a given RoleSet",
       "Generate a Google Cloud Platform service account key on the fly, for a given RoleSet. Each key is given a "
       "lease of 30 minutes, after which the lease is revoked and the key becomes inactive.\n\n"
       "Generating keys on the fly removes the need to keep a list of active keys, and temporary keys reduce the "
       "risk of an active key being compromised.\n\n"
       "This uses Vault's Google Cloud Platform secrets engine."},
      deps, vault_gcpKey::run);
  o.vault = std::move(vault);
  defaultFromEnvironment(stringFlag(c.localFlags, &o.token, "token", 't', "", "Vault Token"), "VAULT_TOKEN");
  stringFlag(c.localFlags, &o.project, "proj", 0, "", "Google Cloud project name");
  stringFlag(c.localFlags, &o.roleSet, "role", 'r', "", "RoleSet for the service account");
  stringFlag(c.localFlags, &o.out, "out", 'o', "", "Destination to write the key to");
}

}  // namespace cmd
