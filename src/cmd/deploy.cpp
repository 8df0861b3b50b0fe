/*
 * Adds the "deploy" group to the root command, then passes the group and the dependencies to the
 * registration function of each subcommand, in list order.
 */
#include "cmd/group.hpp"

namespace cmd {

// The group's commands, one file each.
using AddDeployCommand = void(Command& group, Deps& deps);
// Declares two functions through the alias. A definition with other parameters would be a separate
// overload and leave these names unresolved at link time.
AddDeployCommand addDeployGenerateDeploymentCode, addDeployGenerateTeardownCode;

void addDeployGroup(Command& root, Deps& deps) {
  Command& deploy = *root.add(newGroup("deploy", "Deploy related functionality"));
  for (AddDeployCommand* add : {addDeployGenerateDeploymentCode, addDeployGenerateTeardownCode}) add(deploy, deps);
}

}  // namespace cmd
