// The command tree: the root, one line per group, and the help command.
#include <memory>

#include "cmd/command.hpp"
#include "cmd/group.hpp"

namespace cmd {

// The null handler is what makes this a group; longHelp is empty unless the caller gives one.
std::unique_ptr<cli::Command> newGroup(std::string use, std::string shortHelp, std::string longHelp) {
  return cli::newCommand(std::move(use), std::move(shortHelp), std::move(longHelp), nullptr);
}

// The caller owns the tree. Handlers made by addCommand keep a reference to deps, so deps must
// outlive it.
std::unique_ptr<cli::Command> buildTree(Deps& deps) {
  auto root = newGroup("tarnwick", "A collection of tools used for Continuous Integration purposes within Morvane.");
  addDeployGroup(*root, deps);
  addDockerGroup(*root, deps);
  addDocsGroup(*root, deps);
  addGitGroup(*root, deps);
  addGitHubGroup(*root, deps);
  addPyPIGroup(*root, deps);
  addVaultGroup(*root, deps);
  addVersion(*root, deps);
  auto help = newGroup("help [command]", "Help about any command",
                       "Help provides help for any command in the application.\n"
                       "Simply type tarnwick help [path to command] for full details.");
  // Has to be set before the move below, which leaves help null. The command has no handler, so
  // this flag tells it from a plain group.
  help->isHelpCommand = true;
  root->add(std::move(help));
  return root;
}

}  // namespace cmd
