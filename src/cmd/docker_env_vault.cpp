#include "cmd/docker_env.hpp"
#include "http/client.hpp"
#include "util/actions.hpp"
#include "vault/vault.hpp"

namespace cmd {

// The caller opens and closes the log group around this.
std::vector<environment::EnvVariable> vaultEnvVariables(const std::string& address, const std::string& token,
                                                        const std::string& path) {
  std::vector<environment::EnvVariable> vars;
  auto transports = [](const http::Options& options) { return std::make_unique<http::Client>(options); };
  for (const auto& [key, value] : vault::ReadAllSecretValues(transports, address, token, path)) {
    vars.push_back({key, vault::valueText(value)});
    // Registered before the report or a container could print it.
    util::actions::addMask(vars.back().Value);
  }
  return vars;
}

}  // namespace cmd
