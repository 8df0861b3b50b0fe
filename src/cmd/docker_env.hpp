// The variables a build container receives: gathered here, written to .env
// and reported (docker env, docker run).
#pragma once

#include <string>
#include <vector>

#include "environment/environment.hpp"

namespace cmd {

// Interrogates the environment, adds GITHUB_TOKEN and, when the Vault
// address, token and path are all set, the secrets at that path; writes
// .env and logs a report with secrets hidden. Returns the gathered list.
std::vector<environment::EnvVariable> getEnvFileForDocker();

// One variable per key of the secret at `path`, its value the value text.
std::vector<environment::EnvVariable> vaultEnvVariables(const std::string& address, const std::string& token,
                                                        const std::string& path);

}  // namespace cmd
