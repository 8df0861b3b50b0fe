/*
 * Adds the undetach command, which puts the current repository back on a branch when a workflow
 * checked out a bare commit. The expected branch name comes from environment::BranchFromGitHub,
 * and gitutils::ResolveDetachedHead does the rest.
 */
#include "cmd/group.hpp"
#include "environment/environment.hpp"
#include "gitutils/gitutils.hpp"

namespace cmd {
namespace git_undetach {
namespace {

struct Options {
  Args args;
};

int run(const Options&, Deps&) {
  // The expected branch has to be known first, because it is compared with a branch that is
  // already checked out, and a difference leads to a warning. The exit status is 0 whenever this
  // call returns.
  gitutils::ResolveDetachedHead(environment::BranchFromGitHub());
  return 0;
}

}  // namespace
}  // namespace git_undetach

void addGitUndetach(Command& group, Deps& deps) {
  addCommand<git_undetach::Options>(
      group,
      {"undetach", "Resolve detached HEAD in the current repository, if safe to do so",
       "Resolve detached HEAD in the current repository, if safe to do so.\n\n"
       "The procedure is:\n"
       "  1. Look at GITHUB_HEAD_REF and GITHUB_REF for the branch being built.\n"
       "  2. If a branch is already checked out, warn when it differs from the expected one, and stop.\n"
       "  3. Read the repository in the current working directory.\n"
       "  4. Find the checked-out commit.\n"
       "  5. Read all references, as listing the repository's references would.\n"
       "  6. Find the remote branches that point at that commit. Remote rather than local branches are used, "
       "because the local branch must be level with the remote one for later pushes to succeed, and because "
       "GitHub Actions provides no local branch.\n"
       "  7. If exactly one is found, check it out locally, recreating the local branch reference in case it does "
       "not exist."},
      deps, git_undetach::run);
}

}  // namespace cmd
