#include "cmd/docker_env.hpp"
#include "logging/logging.hpp"

namespace cmd {

std::vector<environment::EnvVariable> vaultEnvVariables(const std::string&, const std::string&, const std::string&) {
  logging::InitLogger().Fatal("Reading container variables from Vault is not available yet");
}

}  // namespace cmd
