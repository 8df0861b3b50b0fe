#include "cmd/handlers.hpp"

namespace cmd {

void buildPush(const Args&) { notAvailable("docker buildPush"); }

}  // namespace cmd
