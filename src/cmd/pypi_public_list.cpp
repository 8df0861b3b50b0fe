#include "cmd/handlers.hpp"

namespace cmd {

void listPublicReleases(const Args&) { notAvailable("pypi public list"); }

}  // namespace cmd
