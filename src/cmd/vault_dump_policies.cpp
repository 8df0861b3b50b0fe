/*
 * Writes the text of each Vault ACL policy to its own .hcl file in the output folder. dumpEach
 * supplies the names and collects the statuses; the lambda reads one policy and stores its
 * document unchanged.
 */
#include "cmd/vault.hpp"
#include "cmd/vault_files.hpp"
#include "logging/logging.hpp"
#include "util/files.hpp"
#include "util/strings.hpp"
#include "vault/vault.hpp"

namespace cmd {
namespace vault_dump_policies {
namespace {

struct Options {
  Args args;
  VaultGroupOptions vault;
  VaultDumpGroupOptions dump;
};

int run(const Options& o, Deps& deps) {
  const std::string& address = o.vault->address;
  const std::string& token = o.dump->token;
  return dumpEach(deps.http, address, token, o.dump->out, "sys/policies/acl",
                  [&](const std::string& name) -> util::Status {
                    vault::DataMap data = vault::ReadGenericPath(deps.http, address, token, "sys/policies/acl/" + name);
                    const vault::Value* policy = vault::findMember(data, "policy");
                    // A missing or non-text policy fails this item only: the status goes back to
                    // dumpEach, which logs it, carries on with the rest and ends with status 1.
                    if (!policy || !policy->isString())
                      return util::fail("the answer for policy " + util::goQuote(name) + " holds no policy text");
                    // dumpEach has checked the bare name before the suffix is added, so policy
                    // read-all-repos ends up in read-all-repos.hcl.
                    return writeVaultFile(util::joinOut(o.dump->out, name + ".hcl"), policy->text, 0755);
                  });
}

}  // namespace
}  // namespace vault_dump_policies

void addVaultDumpPolicies(Command& group, Deps& deps, VaultGroupOptions vault, VaultDumpGroupOptions dump) {
  auto [c, o] = addCommand<vault_dump_policies::Options>(
      group,
      {"policies", "Dump all Vault policies to a given folder.",
       "This provides us with a way of versioning policies in code.\n\n"
       "Each policy is in a separate file, named after the policy, and holds the policy document.\n\n"
       "Uploading policies from the folder is planned, in which case this command will write YAML "
       "files instead."},
      deps, vault_dump_policies::run);
  o.vault = std::move(vault);
  o.dump = std::move(dump);
}

}  // namespace cmd
