/*
 * Sets up the "docker" command group. The registry, credential and GitHub token flags are declared
 * once on the group and stored in one DockerOptions object, which is handed to the registration
 * function of each subcommand. Those functions keep the pointer in their own options, so a run
 * sees the values given on the group.
 */
#include "cmd/docker_shared.hpp"

namespace cmd {

// The group's commands, one file each.
using AddDockerCommand = void(Command& group, Deps& deps, DockerGroup docker);
// Function declarations made through the alias; each must match its definition in the command's
// own file.
AddDockerCommand addDockerBuild, addDockerBuildPush, addDockerEnv, addDockerPush, addDockerRun, addDockerTag;

void addDockerGroup(Command& root, Deps& deps) {
  Command& docker = *root.add(newGroup(
      "docker", "Commands related to Docker",
      "Several Docker commands are available, to provide highly repeatable use of Docker containers in builds, "
      "and highly automated building, tagging and pushing of Docker images.\n\n"
      "This is not \"rolling our own\" Docker CLI for the sake of it.\n\n"
      "The commands talk to the Docker Engine API directly, for simplicity; for examples of that API, see "
      "https://docs.docker.com/engine/api/sdk/examples/"));
  // The flags below keep raw pointers into this object and are filled in after this function has
  // returned. The shared pointers held by the subcommands keep it alive until then.
  auto options = std::make_shared<DockerOptions>();
  stringFlag(docker.persistentFlags, &options->registry, "registry", 'r', "",
             "Container registry (leave empty for Docker Hub, i.e. docker.io)");
  stringFlag(docker.persistentFlags, &options->user, "user", 'u', "",
             "Container registry username (only required for push commands and pull of private images)");
  stringFlag(docker.persistentFlags, &options->password, "password", 'p', "",
             "Container registry password (only required for push commands and pull of private images)");
  stringFlag(docker.persistentFlags, &options->githubToken, "github-token", 0, "",
             "GitHub token to run queries with (only required for the --if-no-pr flag in build commands)");
  // Each command gets its own copy of the shared pointer, and all copies refer to the same
  // options.
  for (AddDockerCommand* add :
       {addDockerBuild, addDockerBuildPush, addDockerEnv, addDockerPush, addDockerRun, addDockerTag})
    add(docker, deps, options);
}

}  // namespace cmd
