/*
 * Turns the words of a command line into a selected command, stored flag values and positional
 * words. findCommand walks down the tree and hands back the words without the command names;
 * parseFlags takes such words, sets the flags and returns the rest. applyEnvironmentDefaults and
 * missingRequired depend on the changed marks that parsing leaves, so they belong after it. Errors
 * come back as text and nothing is printed here.
 */
#include "cli/parse.hpp"

#include <algorithm>
#include <cctype>

#include "cli/go_parse.hpp"
#include "util/strings.hpp"

namespace cli {

namespace {

// Whether word s, read while looking for command words, swallows the next
// word as its value: a flag without "=" unless it is known to take none (an
// unknown flag is taken to need one).
bool swallowsNextWord(const Command& c, std::string_view s) {
  if (s.find('=') != std::string_view::npos) return false;
  const Flag* f = nullptr;
  // Both callers stop at a bare "--" before asking. Of the shorthand words only two-character ones
  // are looked up, so "-abc" or "-fvalue" swallows nothing.
  if (s.starts_with("--")) f = c.lookup(s.substr(2));
  else if (s.size() == 2 && s[0] == '-') f = c.lookupShort(s[1]);
  else return false;
  return !f || f->takesValue();
}

// Has to skip flag values just as commandWords does, or it could remove a value that equals the
// command name. If --name takes a value, removing build from "--name build build" takes out the
// second build. Without a match args comes back whole.
Args argsMinusFirst(const Args& args, const Command& c, const std::string& x) {
  for (size_t pos = 0; pos < args.size(); ++pos) {
    const std::string& s = args[pos];
    if (s == "--") break;
    if (swallowsNextWord(c, s)) {
      ++pos;
      continue;
    }
    if ((s.empty() || s[0] != '-') && s == x) {
      Args out(args.begin(), args.begin() + pos);
      out.insert(out.end(), args.begin() + pos + 1, args.end());
      return out;
    }
  }
  return args;
}

std::string lower(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// Edit distance on two rows: prev[j] is the cost of turning the first i - 1 bytes of a into the
// first j bytes of b. Two swapped letters cost 2, as from "biuld" to "build".
size_t levenshtein(const std::string& a, const std::string& b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    // The swap makes prev the newest row, which is why the result is read from prev; with an empty
    // a it is still the initial row and gives b's length.
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

std::string flagDisplayName(const Flag& f) {
  return f.shorthand ? std::string("-") + f.shorthand + ", --" + f.name : "--" + f.name;
}

// A byte as Go's %q shows a rune.
std::string quoteByte(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u == '\'') return "'\\''";
  if (u == '\\') return "'\\\\'";
  if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
  // goQuote wraps its text in double quotes, which are cut off here and replaced by single ones.
  std::string q = util::goQuote(std::string(1, c));
  return "'" + q.substr(1, q.size() - 2) + "'";
}

util::Status setFlag(Flag& f, std::string_view value) {
  if (auto st = f.set(value); !st) {
    return util::fail("invalid argument " + util::goQuote(value) + " for " + util::goQuote(flagDisplayName(f)) +
                      " flag: " + st.error());
  }
  return {};
}

// i points at the flag's word and moves on to the next one when that is used as the value, so the
// caller's loop steps past both. The next word is taken even if it starts with a dash.
util::Status parseLong(const Command& c, const Args& args, size_t& i) {
  const std::string& s = args[i];
  std::string name = s.substr(2);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return util::fail("bad flag syntax: " + s);
  }
  std::string value;
  // An empty value is not the same as none: "--name=" stores an empty string and must not take the
  // next word.
  bool hasValue = false;
  if (auto eq = name.find('='); eq != std::string::npos) {
    value = name.substr(eq + 1);
    name.resize(eq);
    hasValue = true;
  }
  Flag* f = c.lookup(name);
  if (!f) {
    return util::fail("unknown flag: --" + name);
  }
  if (hasValue) return setFlag(*f, value);
  // Tested before the next word is considered, so in "--flag false" a boolean becomes true and
  // "false" stays positional.
  if (!f->takesValue()) return setFlag(*f, "true");
  if (i + 1 < args.size()) return setFlag(*f, args[++i]);
  return util::fail("flag needs an argument: " + s);
}

// One word of shorthands: "-abc", "-fvalue", "-f=value" or "-f value".
util::Status parseShorts(const Command& c, const Args& args, size_t& i) {
  std::string shorts = args[i].substr(1);
  while (!shorts.empty()) {
    char ch = shorts[0];
    Flag* f = c.lookupShort(ch);
    if (!f) {
      return util::fail("unknown shorthand flag: " + quoteByte(ch) + " in -" + shorts);
    }
    std::string rest = shorts.substr(1);
    if (shorts.size() > 2 && shorts[1] == '=') {
      if (auto st = setFlag(*f, shorts.substr(2)); !st) return st;
      rest.clear();
    } else if (!f->takesValue()) {
      // rest is kept, so the following letter is read as a flag of its own: with a boolean v, "-vf
      // x" sets v and then gives x to f.
      if (auto st = setFlag(*f, "true"); !st) return st;
    } else if (shorts.size() > 1) {
      if (auto st = setFlag(*f, rest); !st) return st;
      rest.clear();
    } else if (i + 1 < args.size()) {
      if (auto st = setFlag(*f, args[++i]); !st) return st;
    } else {
      return util::fail("flag needs an argument: " + quoteByte(ch) + " in -" + shorts);
    }
    shorts = rest;
  }
  return {};
}

}  // namespace

Args commandWords(const Args& args, const Command& c) {
  Args commands;
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i++];
    if (s == "--") break;
    if (swallowsNextWord(c, s)) {
      // A last lone word after a flag that takes a value is dropped, as
      // cobra's search does.
      if (args.size() - i <= 1) break;
      ++i;
      continue;
    }
    if (!s.empty() && s[0] != '-') commands.push_back(s);
  }
  return commands;
}

// With a child remote that has a child add, the words "remote add x" select add and leave "x" in
// *rest. A word that names no child ends the search and stays there too, for the caller to judge.
Command* findCommand(Command& root, const Args& args, Args* rest) {
  Command* c = &root;
  Args a = args;
  for (;;) {
    // Worked out anew at each level, because the flags c knows decide which words are values and
    // which may be commands.
    auto words = commandWords(a, *c);
    if (words.empty()) break;
    Command* next = c->findChild(words[0]);
    if (!next) break;
    // The matched name has to go, or the next round would look it up again among the children of
    // next.
    a = argsMinusFirst(a, *c, words[0]);
    c = next;
  }
  *rest = a;
  return c;
}

std::string suggestions(const Command& c, const std::string& typed) {
  std::string out;
  std::string t = lower(typed);
  for (Command* child : c.sortedChildren()) {
    if (!child->isAvailable()) continue;
    std::string n = lower(child->name());
    // Close means at most two edits, or that typed begins the name, ignoring case. An empty typed
    // begins every name and so offers each available child.
    if (levenshtein(t, n) <= 2 || n.rfind(t, 0) == 0) out += "\t" + child->name() + "\n";
  }
  return out.empty() ? "" : "\n\nDid you mean this?\n" + out;
}

util::Result<Args> parseFlags(const Command& c, const Args& args) {
  Args positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    // An empty word and a lone "-" are positional, not flags.
    if (s.size() < 2 || s[0] != '-') {
      positional.push_back(s);
      continue;
    }
    if (s == "--") {
      positional.insert(positional.end(), args.begin() + i + 1, args.end());
      return positional;
    }
    // Flags set before a bad one keep their new values; nothing is rolled back.
    if (auto st = s[1] == '-' ? parseLong(c, args, i) : parseShorts(c, args, i); !st) return util::errorOf(st);
  }
  return positional;
}

void applyEnvironmentDefaults(const Command& c) {
  auto apply = [](const std::vector<const Flag*>& flags) {
    for (const Flag* f : flags) {
      // Only string flags have str, so a variable attached to another type has no effect here.
      if (f->changed || !f->str) continue;
      // changed stays false, which is why missingRequired asks for the variable itself. An empty
      // variable counts as unset and leaves the default in place.
      if (std::string v = f->fromEnvironment(); !v.empty()) *f->str = v;
    }
  };
  apply(c.nonInheritedFlags());
  apply(c.inheritedFlags());
}

std::string missingRequired(const Command& c) {
  std::vector<std::string> missing;
  std::vector<std::string> names = c.required;
  // Sorting a copy keeps the order in the message independent of the order in which flags were
  // marked required.
  std::sort(names.begin(), names.end());
  // An alternative works in one direction and only when given as a flag: the pair {a, b} lets --b
  // stand in for a, but neither a for b nor a variable that supplies b.
  auto alternativeGiven = [&](const std::string& name) {
    for (const auto& [flag, alternative] : c.requiredAlternatives) {
      const Flag* a = flag == name ? c.lookup(alternative) : nullptr;
      if (a && a->changed) return true;
    }
    return false;
  };
  for (const auto& n : names) {
    const Flag* f = c.lookup(n);
    // A required name that lookup does not find is passed over rather than reported.
    if (f && !f->changed && f->fromEnvironment().empty() && !alternativeGiven(n)) missing.push_back(n);
  }
  if (missing.empty()) return {};
  std::string msg = "required flag(s) ";
  for (size_t i = 0; i < missing.size(); ++i) {
    if (i) msg += ", ";
    msg += "\"" + missing[i] + "\"";
  }
  return msg + " not set";
}

}  // namespace cli
