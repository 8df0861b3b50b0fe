/*
 * Builds the pypi branch of the command tree: a public and a morvane subgroup, each filled by the
 * add functions declared here. The morvane group binds its user and password flags once, and its
 * commands read them through a shared pointer to that one options object.
 */
#include "cmd/pypi.hpp"

namespace cmd {

// The group's commands, one file each.
using AddPublicPyPICommand = void(Command& group, Deps& deps);
using AddMorvanePyPICommand = void(Command& group, Deps& deps, MorvanePyPIGroupOptions morvane);
AddPublicPyPICommand addPyPIPublicExists, addPyPIPublicList;
AddMorvanePyPICommand addPyPIMorvaneIncrement, addPyPIMorvaneList;

void addPyPIGroup(Command& root, Deps& deps) {
  std::string pub = " (" + deps.endpoints.pypi + ")";
  std::string priv = " (" + deps.endpoints.morvanePypi + ")";
  Command& pypi = *root.add(newGroup("pypi", "PyPI-related functionality"));

  Command& publicGroup = *pypi.add(newGroup("public", "Perform operations on public PyPI" + pub));
  for (AddPublicPyPICommand* add : {addPyPIPublicExists, addPyPIPublicList}) add(publicGroup, deps);

  // The morvane commands keep this pointer too, so the addresses bound to the flags stay valid
  // after this function returns.
  auto options = std::make_shared<MorvanePyPIOptions>();
  Command& morvane = *pypi.add(newGroup("morvane", "Perform operations on Morvane PyPI" + priv));
  stringFlag(morvane.persistentFlags, &options->user, "user", 'u', "", "PyPI username");
  stringFlag(morvane.persistentFlags, &options->password, "password", 'p', "", "PyPI password");
  for (AddMorvanePyPICommand* add : {addPyPIMorvaneIncrement, addPyPIMorvaneList}) add(morvane, deps, options);
}

}  // namespace cmd
