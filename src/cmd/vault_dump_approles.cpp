#include "cmd/handlers.hpp"

namespace cmd {

void approlesDump(const Args&) { notAvailable("vault dump approles"); }

}  // namespace cmd
