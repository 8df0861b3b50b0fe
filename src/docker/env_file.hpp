#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "environment/environment.hpp"

namespace docker {

// The KEY=VALUE lines of .env that a container receives, in file order;
// other lines are left out and logged by their key only.
std::vector<std::string> getEnvVars();

// What the log shows of a rejected line: its key, or "(redacted)" when the
// text before "=" does not look like a variable name.
std::string rejectedKey(std::string_view line);

// The same filter over file content already read.
std::vector<std::string> filterEnvLines(std::string_view content);

// The container's KEY=VALUE list straight from the gathered variables, with
// the keys .env would pass; a value keeps its line breaks whole, so no line
// of it can stand as a variable of its own.
std::vector<std::string> containerEnv(const std::vector<environment::EnvVariable>& vars);

}  // namespace docker
