// Help, usage and flag listings in cobra's and pflag's layout.
#pragma once

#include <string>
#include <vector>

#include "cli/command.hpp"

namespace cli {

// The long (or short) help followed by the usage.
std::string helpText(const Command& c);
// Use lines, subcommands, flags and global flags.
std::string usageText(const Command& c);
// One line per flag: names, value type, usage, and the default unless zero.
std::string flagUsages(const std::vector<const Flag*>& flags);

}  // namespace cli
