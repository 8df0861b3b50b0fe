#include "cmd/handlers.hpp"
#include "environment/environment.hpp"
#include "gitutils/gitutils.hpp"

namespace cmd {

void unDetach(const Args&) { gitutils::ResolveDetachedHead(environment::BranchFromGitHub()); }

}  // namespace cmd
