/*
 * Builds help as strings and prints nothing. helpText puts the description before usageText, which
 * adds the subcommand and flag sections that have entries and has flagUsages lay out the flags.
 * Each section brings its own leading line breaks and flag listings lose their trailing ones, so a
 * section left out leaves no gap.
 */
#include "cli/help.hpp"

#include <algorithm>

#include "cli/go_parse.hpp"
#include "util/strings.hpp"

namespace cli {

namespace {

std::string trimTrailingSpace(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

// Width of the name column: the longest name among the children of c's parent, c included, and at
// least 11. Children that are not listed count too.
size_t namePadding(const Command& c) {
  size_t maxLen = 0;
  if (c.parent)
    for (const auto& s : c.parent->children) maxLen = std::max(maxLen, s->name().size());
  return std::max<size_t>(11, maxLen);
}

}  // namespace

std::string flagUsages(const std::vector<const Flag*>& flags) {
  struct Line {
    std::string head, tail;
  };
  // Lines are collected first and joined afterwards, because the column of the descriptions
  // depends on the longest head.
  std::vector<Line> lines;
  size_t maxlen = 0;
  for (const Flag* f : flags) {
    // Six spaces take the place of "  -x, ", so long names line up whether or not there is a
    // shorthand.
    std::string head = f->shorthand ? std::string("  -") + f->shorthand + ", --" + f->name : "      --" + f->name;
    std::string usage = f->usage;
    std::string varname = f->typeName();
    // A `name` in backquotes inside the usage names the value.
    if (auto a = usage.find('`'); a != std::string::npos) {
      if (auto b = usage.find('`', a + 1); b != std::string::npos) {
        // The usage "write to `file`" gives the value name file and the text "write to file". The
        // name replaces the type name, and a boolean gets one this way too.
        varname = usage.substr(a + 1, b - a - 1);
        usage = usage.substr(0, a) + varname + usage.substr(b + 1);
      }
    }
    if (!varname.empty()) head += " " + varname;
    maxlen = std::max(maxlen, head.size());
    std::string tail = usage;
    if (!f->defaultIsZero()) {
      if (f->type == FlagType::String) tail += " (default " + util::goQuote(f->defValue) + ")";
      else tail += " (default " + f->defValue + ")";
    }
    lines.push_back({head, tail});
  }
  std::string out;
  for (const auto& l : lines) {
    out += l.head;
    out += ' ';
    // Starts every description in the same column: with maxlen 14, a head of 10 is followed by 1 +
    // 5 + 1 spaces and the longest by 3.
    out.append(maxlen - l.head.size() + 1, ' ');
    out += ' ';
    out += l.tail;
    out += '\n';
  }
  return out;
}

std::string usageText(const Command& c) {
  std::string out = "Usage:";
  if (c.runnable()) out += "\n  " + c.useLine();
  bool subs = c.hasAvailableSubCommands();
  if (subs) out += "\n  " + c.path() + " [command]";
  if (subs) {
    out += "\n\nAvailable Commands:";
    for (Command* child : c.sortedChildren()) {
      if (!child->isAvailable() && child->name() != "help") continue;
      std::string n = child->name();
      n.resize(std::max(n.size(), namePadding(*child)), ' ');
      out += "\n  " + n + " " + child->shortHelp;
    }
  }
  auto local = c.nonInheritedFlags();
  if (!local.empty()) out += "\n\nFlags:\n" + trimTrailingSpace(flagUsages(local));
  auto inherited = c.inheritedFlags();
  if (!inherited.empty()) out += "\n\nGlobal Flags:\n" + trimTrailingSpace(flagUsages(inherited));
  if (subs) out += "\n\nUse \"" + c.path() + " [command] --help\" for more information about a command.";
  out += "\n";
  return out;
}

std::string helpText(const Command& c) {
  std::string out;
  const std::string& text = c.longHelp.empty() ? c.shortHelp : c.longHelp;
  if (!text.empty()) out += trimTrailingSpace(text) + "\n\n";
  // A command that neither runs nor has children gets its description only.
  if (c.runnable() || !c.children.empty()) out += usageText(c);
  return out;
}

}  // namespace cli
