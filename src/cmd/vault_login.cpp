#include "cmd/handlers.hpp"

namespace cmd {

void vaultLogin(const Args&) { notAvailable("vault login"); }

}  // namespace cmd
