#include "cmd/handlers.hpp"

namespace cmd {

void vaultReplace(const Args&) { notAvailable("vault replace"); }

}  // namespace cmd
