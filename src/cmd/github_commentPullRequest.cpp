#include "cmd/handlers.hpp"

namespace cmd {

void comment(const Args&) { notAvailable("github commentPullRequest"); }

}  // namespace cmd
