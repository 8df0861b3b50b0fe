#include "cmd/handlers.hpp"

namespace cmd {

void unDetach(const Args&) { notAvailable("git undetach"); }

}  // namespace cmd
