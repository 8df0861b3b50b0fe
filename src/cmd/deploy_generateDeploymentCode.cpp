#include "cmd/handlers.hpp"

namespace cmd {

void generateDeploymentCode(const Args&) { notAvailable("deploy generateDeploymentCode"); }

}  // namespace cmd
