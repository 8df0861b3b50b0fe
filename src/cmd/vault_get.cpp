#include "cmd/handlers.hpp"

namespace cmd {

void getSecret(const Args&) { notAvailable("vault get"); }

}  // namespace cmd
