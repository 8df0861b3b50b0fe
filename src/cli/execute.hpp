// Running a command tree on the words after the program name.
#pragma once

#include <functional>
#include <string>

#include "cli/command.hpp"

namespace cli {

// What the program adds around a run. Either may throw; the exception leaves
// Execute as it is.
struct Hooks {
  // Runs once the flags are parsed and help was not asked for, before the
  // required flags are checked: the place to read configuration files.
  std::function<void()> configure;
  // Told which command runs, just before its handler is called.
  std::function<void(const Command&)> starting;
};

// Selects the command, parses its flags, prints help or errors (stdout is
// flushed before anything goes to stderr) and runs the handler. Returns the
// handler's status, 0 after help, 1 after a usage error.
int Execute(Command& root, const Args& args, const Hooks& hooks);

// Runs with output captured into strings and without hooks or handlers; for
// tests and fuzz targets. Returns the exit status.
struct DryRun {
  int status = 0;
  std::string out;
  std::string err;
  const Command* selected = nullptr;
  Args positional;
};
DryRun ExecuteDry(Command& root, const Args& args);

}  // namespace cli
