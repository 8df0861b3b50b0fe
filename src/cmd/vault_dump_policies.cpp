#include "cmd/handlers.hpp"
#include "cmd/settings.hpp"
#include "cmd/vault_files.hpp"
#include "logging/logging.hpp"
#include "util/files.hpp"
#include "vault/vault.hpp"

namespace cmd {

int policiesDump(const Args&) {
  const auto& s = settings();
  dumpEach("sys/policies/acl", [&](const std::string& name) -> util::Status {
    vault::DataMap data = vault::ReadGenericPath(s.vaultAddr, s.vaultToken, "sys/policies/acl/" + name);
    const vault::Value* policy = vault::findMember(data, "policy");
    if (!policy || !policy->isString())
      return util::fail("the answer for policy " + logging::goQuote(name) + " holds no policy text");
    return writeVaultFile(util::joinOut(s.destFilePath, name + ".hcl"), policy->text, 0755);
  });
  return 0;
}

}  // namespace cmd
