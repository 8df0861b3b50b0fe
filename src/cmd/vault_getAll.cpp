#include "cmd/handlers.hpp"

namespace cmd {

void getAllSecrets(const Args&) { notAvailable("vault getAll"); }

}  // namespace cmd
