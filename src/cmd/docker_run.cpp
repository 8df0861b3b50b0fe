#include "cmd/handlers.hpp"

namespace cmd {

void run(const Args&) { notAvailable("docker run"); }

}  // namespace cmd
