#include <cstdio>
#include <cstdlib>

#include "cmd/docker_build.hpp"
#include "cmd/handlers.hpp"
#include "cmd/settings.hpp"
#include "docker/tags.hpp"

namespace cmd {

void buildPush(const Args& args) {
  auto& s = settings();
  std::string context = args.empty() ? "." : args[0];
  auto buildArgs = convertKVStringsToMapWithNil(s.buildArgs);
  auto names = docker::AutoNames(s.registry, s.suffix, s.tags);
  exitIfPullRequest(names.env);
  docker::Build(s.dockerfile, context, buildArgs, names.names);
  reportBuilt(names.names);
  pushAll(names.names);
}

}  // namespace cmd
