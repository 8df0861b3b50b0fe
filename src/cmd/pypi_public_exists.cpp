#include "cmd/handlers.hpp"

namespace cmd {

void releaseExistsPublicly(const Args&) { notAvailable("pypi public exists"); }

}  // namespace cmd
