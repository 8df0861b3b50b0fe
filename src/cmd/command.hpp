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
#include "cmd/handlers.hpp"

namespace cmd {

// The whole tree, with every flag, default and required mark.
std::unique_ptr<cli::Command> buildTree();

// Runs the tree on the words after the program name; returns the exit status:
// the handler's, that of a util::ExitRequest that unwound to here, or 128 plus
// the number of a signal that stopped the run.
int Execute(const std::vector<std::string>& args);

// The configuration step: announces ~/.tarnwick.<ext> when found and parsed.
void initConfig();

}  // namespace cmd
