#include "cmd/docker_env.hpp"
#include "util/actions.hpp"
#include "vault/vault.hpp"

namespace cmd {

// The caller opens and closes the log group around this.
std::vector<environment::EnvVariable> vaultEnvVariables(const std::string& address, const std::string& token,
                                                        const std::string& path) {
  std::vector<environment::EnvVariable> vars;
  for (const auto& [key, value] : vault::ReadAllSecretValues(address, token, path)) {
    vars.push_back({key, vault::valueText(value)});
    // Registered before the report or a container could print it.
    util::actions::addMask(vars.back().Value);
  }
  return vars;
}

}  // namespace cmd
