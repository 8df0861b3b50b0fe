#include "cmd/handlers.hpp"

namespace cmd {

void listInternalReleases(const Args&) { notAvailable("pypi morvane list"); }

}  // namespace cmd
