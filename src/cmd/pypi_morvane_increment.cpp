#include "cmd/handlers.hpp"

namespace cmd {

void incrementMorvaneVersionNumber(const Args&) { notAvailable("pypi morvane increment"); }

}  // namespace cmd
