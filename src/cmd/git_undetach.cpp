#include "cmd/handlers.hpp"
#include "environment/environment.hpp"
#include "gitutils/gitutils.hpp"

namespace cmd {

int unDetach(const Args&) {
  gitutils::ResolveDetachedHead(environment::BranchFromGitHub());
  return 0;
}

}  // namespace cmd
