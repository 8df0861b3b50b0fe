#include <cstdio>
#include <cstdlib>

#include "cmd/docker_build.hpp"
#include "cmd/handlers.hpp"
#include "cmd/settings.hpp"
#include "docker/tags.hpp"

namespace cmd {

void push(const Args& args) {
  auto& s = settings();
  auto names = docker::AutoNames(s.registry, s.suffix, args);
  exitIfPullRequest(names.env);
  // Every name is tried; a failed push still fails the step.
  std::vector<docker::PushResult> results;
  bool allPushed = docker::PushImage(names.names, s.dockerUser, s.dockerPassword, &results);
  reportPushed(results);
  if (!allPushed) {
    std::fflush(stdout);
    std::exit(1);
  }
}

}  // namespace cmd
