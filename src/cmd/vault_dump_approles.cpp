/*
 * Writes one file per Vault AppRole into the output folder. dumpEach lists the names and calls the
 * lambda for each; the lambda reads the role, builds a comment line with its limits followed by
 * its policies, and saves it under the role's name. A failed write is returned as a status, so
 * dumpEach logs it and moves on to the next role.
 */
#include "cmd/vault.hpp"
#include "cmd/vault_files.hpp"
#include "logging/logging.hpp"
#include "util/files.hpp"
#include "vault/vault.hpp"

namespace cmd {
namespace vault_dump_approles {
namespace {

struct Options {
  Args args;
  VaultGroupOptions vault;
  VaultDumpGroupOptions dump;
};

// A limit absent from the answer becomes a nil marker in the text rather than failing the role, so
// its policies are still dumped.
std::string limitText(const vault::DataMap& role, const char* name) {
  const vault::Value* v = vault::findMember(role, name);
  return v ? vault::valueText(*v) : "<nil>";
}

int run(const Options& o, Deps& deps) {
  const std::string& address = o.vault->address;
  const std::string& token = o.dump->token;
  // Capturing by reference is enough: dumpEach calls the lambda only while it runs and does not
  // keep it.
  return dumpEach(deps.http, address, token, o.dump->out, "auth/approle/role", [&](const std::string& name) {
    vault::DataMap role = vault::ReadGenericPath(deps.http, address, token, "auth/approle/role/" + name);
    std::string text = logging::gosprintf("# Number of uses: %s. Token TTL (secs): %s. Max Token TTL (secs): %s",
                                          limitText(role, "token_num_uses"), limitText(role, "token_ttl"),
                                          limitText(role, "token_max_ttl"));
    // Without a policies array the file holds just the comment line.
    if (const vault::Value* policies = vault::findMember(role, "policies"); policies && policies->isArray()) {
      for (const auto& p : policies->items) {
        // Put before each policy, so two policies give three lines and no newline at the end of
        // the file.
        text += '\n';
        vault::appendValueText(text, p);
      }
    }
    // The secret file kind limits a new file to owner-only bits, so 0755 comes down to 0700 at
    // most.
    return writeVaultFile(util::joinOut(o.dump->out, name), text, 0755);
  });
}

}  // namespace
}  // namespace vault_dump_approles

void addVaultDumpApproles(Command& group, Deps& deps, VaultGroupOptions vault, VaultDumpGroupOptions dump) {
  auto [c, o] = addCommand<vault_dump_approles::Options>(
      group,
      {"approles", "Dump all Vault AppRoles to a given folder.",
       "This provides us with a way of versioning AppRoles in code.\n\n"
       "Each AppRole is in a separate file, named after the AppRole. Each file holds a comment with the "
       "number of uses and the TTL parameters, followed by a newline-delimited list of the policies "
       "granted to the AppRole, e.g.:\n\n"
       "\t# Number of uses: 10. Token TTL (secs): 600. Max Token TTL (secs): 600\n"
       "\tapp-engine-deploy\n"
       "\tdeployment-files-read\n"
       "\tfull-stack-testing\n"
       "\tread-all-repos\n"
       "\tread-own-deploy-key\n"
       "\trest-api\n\n"
       "Uploading AppRoles from the folder is planned, in which case this command will write YAML "
       "files instead."},
      deps, vault_dump_approles::run);
  o.vault = std::move(vault);
  o.dump = std::move(dump);
}

}  // namespace cmd
