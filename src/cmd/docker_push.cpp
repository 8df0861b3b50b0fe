#include <cstdio>
#include <cstdlib>

#include "cmd/docker_build.hpp"
#include "cmd/handlers.hpp"
#include "cmd/settings.hpp"
#include "docker/tags.hpp"

namespace cmd {

int push(const Args& args) {
  auto& s = settings();
  auto names = docker::AutoNames(s.registry, s.suffix, args);
  exitIfPullRequest(names.env);
  pushAll(names.names);
  return 0;
}

}  // namespace cmd
