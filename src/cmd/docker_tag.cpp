#include "cmd/handlers.hpp"

namespace cmd {

void tag(const Args&) { notAvailable("docker tag"); }

}  // namespace cmd
