#include "cmd/group.hpp"

namespace cmd {

// The group's commands, one file each.
using AddGitCommand = void(Command& group, Deps& deps);
AddGitCommand addGitClone, addGitUndetach;

void addGitGroup(Command& root, Deps& deps) {
  Command& git = *root.add(newGroup("git", "git-related functionality"));
  for (AddGitCommand* add : {addGitClone, addGitUndetach}) add(git, deps);
}

}  // namespace cmd
