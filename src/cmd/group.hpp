// How a command file plugs into its group. A command is one file: its
// options struct (with `args` for the positional arguments), `int run(const
// Options&, Deps&)` and an `add` that makes the command and binds its flags
// to the fields of its own options. The group file lists its commands.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cmd/command.hpp"
#include "cmd/deps.hpp"

namespace cmd {

using cli::Args;
using cli::Command;

struct CommandHelp {
  std::string use;
  std::string shortHelp;
  std::string longHelp;
};

template <class Options>
struct NewCommand {
  Command& command;
  Options& options;
};

// Adds a runnable command to the group. The command owns its options; the
// flags bound to them stay valid as long as the tree.
template <class Options>
NewCommand<Options> addCommand(Command& group, CommandHelp help, Deps& deps, int (*run)(const Options&, Deps&)) {
  auto options = std::make_shared<Options>();
  auto c = std::make_unique<Command>();
  c->use = std::move(help.use);
  c->shortHelp = std::move(help.shortHelp);
  c->longHelp = std::move(help.longHelp);
  c->run = [options, &deps, run](const Args& args) {
    options->args = args;
    return run(*options, deps);
  };
  Command* made = group.add(std::move(c));
  return {*made, *options};
}

// A group (or the root): a command with no handler of its own.
std::unique_ptr<Command> newGroup(std::string use, std::string shortHelp, std::string longHelp = {});

// The groups under the root, one file each.
void addDeployGroup(Command& root, Deps& deps);
void addDockerGroup(Command& root, Deps& deps);
void addDocsGroup(Command& root, Deps& deps);
void addGitGroup(Command& root, Deps& deps);
void addGitHubGroup(Command& root, Deps& deps);
void addPyPIGroup(Command& root, Deps& deps);
void addVaultGroup(Command& root, Deps& deps);
void addVersion(Command& root, Deps& deps);
// The --version text of the root and of `tarnwick version`.
std::string versionText();

}  // namespace cmd
