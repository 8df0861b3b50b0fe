#include <cstdio>
#include <cstdlib>

#include "cmd/docker_build.hpp"
#include "cmd/handlers.hpp"
#include "cmd/settings.hpp"
#include "docker/tags.hpp"

namespace cmd {

int buildPush(const Args& args) {
  pushAll(buildFromFlags(args));
  return 0;
}

}  // namespace cmd
