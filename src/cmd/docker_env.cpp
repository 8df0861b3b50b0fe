#include "cmd/handlers.hpp"

namespace cmd {

void dockerEnv(const Args&) { notAvailable("docker env"); }

}  // namespace cmd
