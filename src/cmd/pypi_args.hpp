// Positional-argument check shared by the pypi commands.
#pragma once

#include <cstddef>

#include "cmd/handlers.hpp"

namespace cmd {

// Ends the run (status 1) when fewer than `need` positional arguments were
// given; `names` describes them for the message.
void requirePypiArgs(const Args& args, size_t need, const char* command, const char* names);

}  // namespace cmd
