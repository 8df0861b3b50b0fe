// tarnwick's command tree on the cli parser, and the one place where a run
// ends.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "cli/execute.hpp"
#include "cli/flags.hpp"
#include "cli/help.hpp"

namespace cmd {

struct Deps;
// The whole tree, with every flag, default and required mark; the commands
// reach the outside world through deps, which must outlive the tree.
std::unique_ptr<cli::Command> buildTree(Deps& deps);

// Runs the tree on the words after the program name; returns the exit status:
// the handler's, that of a util::ExitRequest that unwound to here, or 128 plus
// the number of a signal that stopped the run.
int Execute(const std::vector<std::string>& args);

// Runs the tree as a run of the program does, handlers and configuration step
// included, but without the process-wide set-up; for tests of commands.
// Returns the exit status.
int ExecuteTree(cli::Command& root, const std::vector<std::string>& args);

// The configuration step: announces ~/.tarnwick.<ext> when found and parsed.
void initConfig();

}  // namespace cmd
