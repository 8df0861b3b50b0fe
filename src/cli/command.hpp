// A command tree with cobra's semantics: commands named by the first word of
// their use line, local flags, persistent flags that reach every descendant,
// required flags, and -h/--help on every command.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/flags.hpp"

namespace cli {

using Args = std::vector<std::string>;
// Runs a command with its positional arguments; returns the exit status.
using Handler = std::function<int(const Args&)>;

struct Command {
  std::string use;
  std::string shortHelp;
  std::string longHelp;
  bool hidden = false;
  bool isHelpCommand = false;
  Handler run;
  FlagSet localFlags;
  FlagSet persistentFlags;
  std::vector<std::string> required;  // names of local or inherited flags
  // A required flag also counts as given when its alternative was given.
  std::vector<std::pair<std::string, std::string>> requiredAlternatives;
  std::vector<std::unique_ptr<Command>> children;
  Command* parent = nullptr;
  bool helpFlagValue = false;
  // The root's --version text, made only when asked for (it may load
  // libraries to name their versions). Unset: no --version flag.
  std::function<std::string()> versionText;
  bool versionFlagValue = false;
  // Whatever the flags point into (an options struct), owned by the command
  // so that it lives as long as the tree.
  std::vector<std::shared_ptr<void>> kept;

  // Makes child a child of this command; both get their -h/--help flag here,
  // once their names are known.
  Command* add(std::unique_ptr<Command> child);
  template <typename T>
  T* keep(std::shared_ptr<T> owned) {
    T* raw = owned.get();
    kept.push_back(std::move(owned));
    return raw;
  }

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

// A command with its -h/--help flag, for a root that is never add()ed.
std::unique_ptr<Command> newCommand(std::string use, std::string shortHelp, std::string longHelp = {},
                                    Handler run = nullptr);

}  // namespace cli
