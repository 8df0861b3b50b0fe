#include "cmd/handlers.hpp"

namespace cmd {

void generateTeardownCode(const Args&) { notAvailable("deploy generateTeardownCode"); }

}  // namespace cmd
