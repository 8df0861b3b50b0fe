#include "cmd/handlers.hpp"

namespace cmd {

void gcpKey(const Args&) { notAvailable("vault gcpKey"); }

}  // namespace cmd
