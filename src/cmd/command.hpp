// A small command tree with pflag-like flag semantics: flags before, between
// or after command words, "--" ends flags, persistent flags reach every
// descendant, generated help and usage, required flags, suggestions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/handlers.hpp"

namespace cmd {

enum class FlagType { String, Bool, Int, StringArray, StringSlice };

struct Flag {
  std::string name;
  char shorthand = 0;
  FlagType type = FlagType::String;
  std::string usage;
  std::string defValue;  // the default as help shows it
  std::string* str = nullptr;
  bool* boolean = nullptr;
  int64_t* integer = nullptr;
  std::vector<std::string>* list = nullptr;
  bool changed = false;
  // A variable whose value stands in for the flag when it is not given (a
  // secret, so never shown as the default); nullptr for none.
  const char* envDefault = nullptr;

  // Stores a value given on the command line; false and *err on a bad value.
  bool set(std::string_view value, std::string* err);
  bool takesNoValue() const { return type == FlagType::Bool; }
  std::string typeName() const;
  bool defaultIsZero() const;
  // The value of envDefault's variable; "" when none or unset.
  std::string fromEnvironment() const;
};

using Handler = std::function<int(const Args&)>;

struct Command {
  std::string use;
  std::string shortHelp;
  std::string longHelp;
  bool hidden = false;
  bool isHelpCommand = false;
  Handler run;
  std::vector<std::unique_ptr<Flag>> localFlags;
  std::vector<std::unique_ptr<Flag>> persistentFlags;
  std::vector<std::string> required;  // names of local or inherited flags
  // A required flag also counts as given when its alternative was given.
  std::vector<std::pair<std::string, std::string>> requiredAlternatives;
  std::vector<std::unique_ptr<Command>> children;
  Command* parent = nullptr;
  bool helpFlagValue = false;

  Command* add(std::unique_ptr<Command> child);
  std::string name() const;
  std::string path() const;
  bool runnable() const { return static_cast<bool>(run) || isHelpCommand; }
  // Listed in help and documentation: not hidden, not the help command, and a
  // leaf or a group with a listed child.
  bool isAvailable() const;
  bool hasAvailableSubCommands() const;
  std::vector<Command*> sortedChildren() const;
  Command* findChild(std::string_view word) const;

  // Flags defined here (local, own persistent, help), sorted by name.
  std::vector<const Flag*> nonInheritedFlags() const;
  // Persistent flags of the ancestors, sorted by name.
  std::vector<const Flag*> inheritedFlags() const;
  Flag* lookup(std::string_view name) const;
  Flag* lookupShort(char c) const;

  std::string useLine() const;
};

// Flag registration, binding to a setting.
Flag& stringFlag(std::vector<std::unique_ptr<Flag>>& set, std::string* target, std::string name, char shorthand,
                 std::string def, std::string usage);
Flag& boolFlag(std::vector<std::unique_ptr<Flag>>& set, bool* target, std::string name, char shorthand, bool def,
               std::string usage);
Flag& intFlag(std::vector<std::unique_ptr<Flag>>& set, int64_t* target, std::string name, char shorthand,
              int64_t def, std::string usage);
Flag& stringArrayFlag(std::vector<std::unique_ptr<Flag>>& set, std::vector<std::string>* target, std::string name,
                      char shorthand, std::string usage);
Flag& stringSliceFlag(std::vector<std::unique_ptr<Flag>>& set, std::vector<std::string>* target, std::string name,
                      char shorthand, std::vector<std::string> def, std::string usage);

// Lets a variable stand in for the flag and says so in its help text.
Flag& defaultFromEnvironment(Flag& f, const char* variable);

struct Deps;
// The whole tree, with every flag, default and required mark; the commands
// reach the outside world through deps, which must outlive the tree.
std::unique_ptr<Command> buildTree(Deps& deps);

// Help, usage and flag listings as the parser prints them.
std::string helpText(const Command& c);
std::string usageText(const Command& c);
std::string flagUsages(const std::vector<const Flag*>& flags);

// Runs the tree on the words after the program name; returns the exit status:
// the handler's, that of a util::ExitRequest that unwound to here, or 128 plus
// the number of a signal that stopped the run.
int Execute(const std::vector<std::string>& args);
// Runs the tree as a run of the program does, handlers included, but without
// the process-wide set-up; for tests of commands. Returns the exit status.
int ExecuteTree(Command& root, const std::vector<std::string>& args);
// Runs with output captured into strings and without invoking handlers or the
// configuration step; for tests and the fuzz target. Returns the exit status.
struct DryRun {
  int status = 0;
  std::string out;
  std::string err;
  const Command* selected = nullptr;
  std::vector<std::string> positional;
};
DryRun ExecuteDry(Command& root, const std::vector<std::string>& args);

// The configuration step: announces ~/.tarnwick.<ext> when found and parsed.
void initConfig();

// Go's strconv.ParseInt(s, 0, 64) and ParseBool, with Go's error texts.
bool parseGoInt(std::string_view s, int64_t* out, std::string* err);
bool parseGoBool(std::string_view s, bool* out, std::string* err);

}  // namespace cmd
