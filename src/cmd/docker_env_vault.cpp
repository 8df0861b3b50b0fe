#include "cmd/docker_env.hpp"
#include "vault/vault.hpp"

namespace cmd {

// The caller opens and closes the log group around this.
std::vector<environment::EnvVariable> vaultEnvVariables(const std::string& address, const std::string& token,
                                                        const std::string& path) {
  std::vector<environment::EnvVariable> vars;
  for (const auto& [key, value] : vault::ReadAllSecretValues(address, token, path))
    vars.push_back({key, vault::valueText(value)});
  return vars;
}

}  // namespace cmd
