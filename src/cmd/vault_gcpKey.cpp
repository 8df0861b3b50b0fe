#include "cmd/handlers.hpp"
#include "cmd/settings.hpp"
#include "cmd/vault_files.hpp"
#include "logging/logging.hpp"
#include "util/actions.hpp"
#include "util/base64.hpp"
#include "vault/vault.hpp"

namespace cmd {

int gcpKey(const Args&) {
  auto& s = settings();
  auto& log = logging::InitLogger();
  logging::StartGitHubGroup("Vault GCP Service Account Key Creation/Retrieval");
  std::string path = logging::gosprintf("gcp/%s/key/%s", s.project, s.roleSet);
  vault::DataMap data = vault::ReadGenericPath(s.vaultAddr, s.vaultToken, path);
  const vault::Value* encoded = vault::findMember(data, "private_key_data");
  if (!encoded || encoded->isNull())
    log.Fatalf("Could not decode the service account key - %s", "the answer holds no private_key_data");
  if (!encoded->isString())
    log.Fatalf("Could not decode the service account key - %s",
               std::string("private_key_data is a ") + vault::kindName(encoded->kind) + ", not text");
  util::actions::addMask(encoded->text);
  // Line breaks inside Base64 text carry nothing.
  std::string compact;
  compact.reserve(encoded->text.size());
  for (char c : encoded->text)
    if (c != '\n' && c != '\r') compact += c;
  auto key = util::base64Decode(compact, true);
  if (!key) log.Fatalf("Could not decode the service account key - %s", key.error());
  if (auto st = writeVaultFile(s.destFilePath, *key, 0500); !st)
    log.Fatalf("Could not write secret to %s - %s", s.destFilePath, st.error());
  log.Infof("Successfully wrote service account key to %s", s.destFilePath);
  logging::EndGitHubGroup();
  return 0;
}

}  // namespace cmd
