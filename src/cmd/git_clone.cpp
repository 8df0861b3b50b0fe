#include "cmd/handlers.hpp"

namespace cmd {

void clone(const Args&) { notAvailable("git clone"); }

}  // namespace cmd
