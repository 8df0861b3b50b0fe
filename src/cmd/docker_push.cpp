/*
 * Registers "docker push", which pushes images without building them. AutoNames works out the full
 * names from the registry, the suffix and the tags given as arguments. The shared pull request
 * check may then end the run with status 0, and otherwise pushAll pushes and reports.
 */
#include "cmd/docker_shared.hpp"
#include "docker/tags.hpp"

namespace cmd {
namespace docker_push {
namespace {

struct Options {
  Args args;  // the tags to push
  DockerGroup docker;
  std::string suffix;
  bool ifNoPR = false;
};

int run(const Options& o, Deps& deps) {
  auto names = docker::AutoNames(o.docker->registry, o.suffix, o.args);
  // Needs the environment returned with the names, and has to come before the push because a
  // pushed tag cannot be taken back here.
  if (skipForPullRequest(names.env, o.ifNoPR, o.docker->githubToken, deps)) return 0;
  return pushAll(names.names, *o.docker, deps);
}

}  // namespace
}  // namespace docker_push

void addDockerPush(Command& group, Deps& deps, DockerGroup docker) {
  auto [c, o] = addCommand<docker_push::Options>(group, {"push", "Push a Docker image to the given registry."}, deps,
                                                 docker_push::run);
  // Must be set before a run, which reads the registry, credentials and GitHub token through it.
  o.docker = std::move(docker);
  stringFlag(c.localFlags, &o.suffix, "suffix", 0, "", kSuffixHelp);
  boolFlag(c.localFlags, &o.ifNoPR, "if-no-pr", 0, false,
           "Denotes whether to push the Docker image if there is an existing pull request for the current branch. "
           "Requires --github-token to be set");
}

}  // namespace cmd
