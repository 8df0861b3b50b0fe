#include "cmd/handlers.hpp"

namespace cmd {

void push(const Args&) { notAvailable("docker push"); }

}  // namespace cmd
