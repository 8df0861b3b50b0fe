/*
 * Registers "docker env", which gathers the container's variables, writes them out and logs the
 * report, all through getEnvFileForDocker. The returned list is dropped because this command
 * starts no container.
 */
#include "cmd/docker_shared.hpp"

namespace cmd {
namespace docker_env {
namespace {

struct Options {
  Args args;
  DockerGroup docker;
  std::string vaultToken;
  std::string vaultPath;
};

int run(const Options& o, Deps& deps) {
  getEnvFileForDocker(o.vaultToken, o.vaultPath, deps);
  return 0;
}

}  // namespace
}  // namespace docker_env

void addDockerEnv(Command& group, Deps& deps, DockerGroup docker) {
  auto [c, o] = addCommand<docker_env::Options>(
      group, {"env", "Shows the environment variables that will passed to a Docker container."}, deps, docker_env::run);
  // Keeps the group's options in the same way as the sibling commands, though this run reads only
  // the Vault fields.
  o.docker = std::move(docker);
  addVaultEnvFlags(c, &o.vaultToken, &o.vaultPath);
}

}  // namespace cmd
