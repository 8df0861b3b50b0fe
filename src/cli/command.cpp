/*
 * Builds the command tree and answers what help, parsing and execution ask of it: names, paths,
 * children and visible flags. A parent owns its children, and each child points back through a raw
 * parent pointer that path and the flag lookups follow to the root. Flags and commands are handed
 * out as raw pointers into the tree, valid only while their owner lives.
 */
#include "cli/command.hpp"

#include <algorithm>

namespace cli {

namespace {

// newCommand and add both call this, so an existing help flag ends it early. The use line must be
// set first, since the help text takes the command's name from it.
void addHelpFlag(Command& c) {
  for (const auto& f : c.localFlags)
    if (f->name == "help") return;
  boolFlag(c.localFlags, &c.helpFlagValue, "help", 'h', false, "help for " + c.name());
}

std::vector<const Flag*> sortedFlags(std::vector<const Flag*> v) {
  std::sort(v.begin(), v.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return v;
}

}  // namespace

std::unique_ptr<Command> newCommand(std::string use, std::string shortHelp, std::string longHelp, Handler run) {
  auto c = std::make_unique<Command>();
  c->use = std::move(use);
  c->shortHelp = std::move(shortHelp);
  c->longHelp = std::move(longHelp);
  c->run = std::move(run);
  addHelpFlag(*c);
  return c;
}

Command* Command::add(std::unique_ptr<Command> child) {
  addHelpFlag(*this);
  addHelpFlag(*child);
  child->parent = this;
  children.push_back(std::move(child));
  return children.back().get();
}

std::string Command::name() const {
  auto sp = use.find(' ');
  return sp == std::string::npos ? use : use.substr(0, sp);
}

std::string Command::path() const { return parent ? parent->path() + " " + name() : name(); }

// Recursive: a group without a handler counts only if some descendant leads to a listed command,
// while a hidden one drops its whole subtree.
bool Command::isAvailable() const {
  if (hidden || isHelpCommand) return false;
  if (run) return true;
  return hasAvailableSubCommands();
}

bool Command::hasAvailableSubCommands() const {
  for (const auto& c : children)
    if (c->isAvailable()) return true;
  return false;
}

std::vector<Command*> Command::sortedChildren() const {
  std::vector<Command*> out;
  for (const auto& c : children) out.push_back(c.get());
  std::sort(out.begin(), out.end(), [](Command* a, Command* b) { return a->name() < b->name(); });
  return out;
}

Command* Command::findChild(std::string_view word) const {
  for (const auto& c : children)
    if (c->name() == word) return c.get();
  return nullptr;
}

std::vector<const Flag*> Command::nonInheritedFlags() const {
  std::vector<const Flag*> v;
  for (const auto& f : localFlags) v.push_back(f.get());
  for (const auto& f : persistentFlags) v.push_back(f.get());
  return sortedFlags(v);
}

std::vector<const Flag*> Command::inheritedFlags() const {
  std::vector<const Flag*> v;
  for (const Command* p = parent; p; p = p->parent)
    for (const auto& f : p->persistentFlags) {
      // The walk starts at the nearest ancestor, so a farther flag of the same name is dropped.
      bool shadowed = false;
      for (const auto* g : v)
        if (g->name == f->name) shadowed = true;
      if (!shadowed) v.push_back(f.get());
    }
  return sortedFlags(v);
}

Flag* Command::lookup(std::string_view n) const {
  for (const Command* c = this; c; c = c->parent) {
    // Local flags count only on the command itself, persistent ones at each level up; the nearest
    // definition wins.
    if (c == this)
      for (const auto& f : c->localFlags)
        if (f->name == n) return f.get();
    for (const auto& f : c->persistentFlags)
      if (f->name == n) return f.get();
  }
  return nullptr;
}

Flag* Command::lookupShort(char s) const {
  if (s == 0) return nullptr;  // 0 marks a flag without a shorthand
  for (const Command* c = this; c; c = c->parent) {
    if (c == this)
      for (const auto& f : c->localFlags)
        if (f->shorthand == s) return f.get();
    for (const auto& f : c->persistentFlags)
      if (f->shorthand == s) return f.get();
  }
  return nullptr;
}

std::string Command::useLine() const {
  std::string line = parent ? parent->path() + " " + use : use;
  // Under root "app", both "build" and "build [flags]" give "app build [flags]".
  if (line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

}  // namespace cli
