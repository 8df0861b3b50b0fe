#include "cmd/handlers.hpp"

namespace cmd {

void build(const Args&) { notAvailable("docker build"); }

}  // namespace cmd
