/*
 * Registers "docker buildPush", which runs the shared build and then pushes the names it returned.
 * It adds no build logic of its own, and its options are the same BuildOptions, filled by the
 * shared flag function.
 */
#include "cmd/docker_shared.hpp"

namespace cmd {
namespace docker_buildPush {
namespace {

using Options = BuildOptions;

int run(const Options& o, Deps& deps) {
  auto names = buildFromFlags(o, deps);
  // No names means the build was skipped because of an open pull request. There is nothing to
  // push, and the skip counts as success.
  if (!names) return 0;
  return pushAll(*names, *o.docker, deps);
}

}  // namespace
}  // namespace docker_buildPush

void addDockerBuildPush(Command& group, Deps& deps, DockerGroup docker) {
  auto [c, o] = addCommand<docker_buildPush::Options>(
      group,
      {"buildPush", "Build a Dockerfile if it exists, and push each tag. ",
       "Build a docker image, and push to the appropriate registry on successful build. This is useful for "
       "chaining build and push operations together.\n\n"
       "Any tags automatically generated using the build command will be automatically included for pushing to "
       "the registry.\n\n"
       "This takes the same arguments as ./tarnwick docker build"},
      deps, docker_buildPush::run);
  // The run dereferences this pointer for the registry and credentials, so it must be set before
  // the command can run.
  o.docker = std::move(docker);
  addBuildFlags(c, o, "Dockerfile to buildPush");
}

}  // namespace cmd
