#include "cmd/handlers.hpp"

namespace cmd {

void dispatch(const Args&) { notAvailable("github dispatch"); }

}  // namespace cmd
