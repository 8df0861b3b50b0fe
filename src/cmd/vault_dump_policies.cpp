#include "cmd/handlers.hpp"

namespace cmd {

void policiesDump(const Args&) { notAvailable("vault dump policies"); }

}  // namespace cmd
