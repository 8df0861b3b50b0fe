#include "cmd/handlers.hpp"

namespace cmd {

void latestRelease(const Args&) { notAvailable("github latestRelease"); }

}  // namespace cmd
