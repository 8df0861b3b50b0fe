#include "cmd/handlers.hpp"
#include "cmd/settings.hpp"
#include "cmd/vault_files.hpp"
#include "logging/logging.hpp"
#include "vault/vault.hpp"

namespace cmd {

void policiesDump(const Args&) {
  auto& s = settings();
  auto& log = logging::InitLogger();
  makeDirectories(s.destFilePath.empty() ? "." : s.destFilePath, 0755);
  bool failed = false;
  for (const auto& entry : vault::ListPath(s.vaultAddr, s.vaultToken, "sys/policies/acl")) {
    if (entry.isNull()) continue;
    std::string name = vault::valueText(entry);
    if (auto err = plainFileNameError(name); !err.empty()) {
      log.Errorf("Could not write report - %s", err);
      failed = true;
      continue;
    }
    vault::DataMap data = vault::ReadGenericPath(s.vaultAddr, s.vaultToken, "sys/policies/acl/" + name);
    const vault::Value* policy = vault::findMember(data, "policy");
    std::string err;
    if (!policy || !policy->isString())
      err = "the answer for policy " + logging::goQuote(name) + " holds no policy text";
    else
      err = writeVaultFile(joinOut(s.destFilePath, name + ".hcl"), policy->text, 0755);
    if (!err.empty()) {
      log.Errorf("Could not write report - %s", err);
      failed = true;
    }
  }
  if (failed) exitWith(1);
}

}  // namespace cmd
