#include "cmd/handlers.hpp"
#include "cmd/settings.hpp"
#include "cmd/vault_files.hpp"
#include "logging/logging.hpp"
#include "util/files.hpp"
#include "vault/vault.hpp"

namespace cmd {

namespace {

std::string limitText(const vault::DataMap& role, const char* name) {
  const vault::Value* v = vault::findMember(role, name);
  return v ? vault::valueText(*v) : "<nil>";
}

}  // namespace

int approlesDump(const Args&) {
  const auto& s = settings();
  dumpEach("auth/approle/role", [&](const std::string& name) {
    vault::DataMap role = vault::ReadGenericPath(s.vaultAddr, s.vaultToken, "auth/approle/role/" + name);
    std::string text = logging::gosprintf("# Number of uses: %s. Token TTL (secs): %s. Max Token TTL (secs): %s",
                                          limitText(role, "token_num_uses"), limitText(role, "token_ttl"),
                                          limitText(role, "token_max_ttl"));
    if (const vault::Value* policies = vault::findMember(role, "policies"); policies && policies->isArray()) {
      for (const auto& p : policies->items) {
        text += '\n';
        vault::appendValueText(text, p);
      }
    }
    return writeVaultFile(util::joinOut(s.destFilePath, name), text, 0755);
  });
  return 0;
}

}  // namespace cmd
