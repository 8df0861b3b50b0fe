#include "cmd/command.hpp"

#include "cmd/deps.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "logging/format.hpp"
#include "logging/logging.hpp"
#include "util/exit.hpp"
#include "util/interrupt.hpp"

namespace cmd {

// ---- values -------------------------------------------------------------

bool parseGoInt(std::string_view s0, int64_t* out, std::string* err) {
  auto syntax = [&] {
    if (err) *err = "strconv.ParseInt: parsing " + logging::goQuote(s0) + ": invalid syntax";
    return false;
  };
  auto range = [&] {
    if (err) *err = "strconv.ParseInt: parsing " + logging::goQuote(s0) + ": value out of range";
    return false;
  };
  std::string_view s = s0;
  if (s.empty()) return syntax();
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return syntax();
  int base = 10;
  bool prefixed = false;
  if (s[0] == '0') {
    if (s.size() >= 2 && (s[1] == 'x' || s[1] == 'X')) {
      base = 16, s.remove_prefix(2), prefixed = true;
    } else if (s.size() >= 2 && (s[1] == 'b' || s[1] == 'B')) {
      base = 2, s.remove_prefix(2), prefixed = true;
    } else if (s.size() >= 2 && (s[1] == 'o' || s[1] == 'O')) {
      base = 8, s.remove_prefix(2), prefixed = true;
    } else {
      base = 8, prefixed = true;  // leading zero: octal, the zero itself counts
    }
  }
  if (s.empty()) return syntax();
  unsigned __int128 v = 0;
  bool any = false, lastUnderscore = false, overflow = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      // Go allows underscores between digits and right after a base prefix.
      if (lastUnderscore || (!any && !prefixed)) return syntax();
      lastUnderscore = true;
      continue;
    }
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    else return syntax();
    if (d >= base) return syntax();
    lastUnderscore = false;
    any = true;
    if (!overflow) {
      v = v * base + d;
      if (v > (static_cast<unsigned __int128>(1) << 64)) overflow = true;
    }
  }
  if (!any || lastUnderscore) return syntax();
  const unsigned __int128 maxPos = static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max());
  if (overflow || (!neg && v > maxPos) || (neg && v > maxPos + 1)) return range();
  *out = neg ? static_cast<int64_t>(-static_cast<__int128>(v)) : static_cast<int64_t>(v);
  return true;
}

bool parseGoBool(std::string_view s, bool* out, std::string* err) {
  static const char* yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* no[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto* y : yes)
    if (s == y) return *out = true, true;
  for (auto* n : no)
    if (s == n) return *out = false, true;
  if (err) *err = "strconv.ParseBool: parsing " + logging::goQuote(s) + ": invalid syntax";
  return false;
}

// CSV fields of one record, as Go's encoding/csv reads them.
static bool readCSV(std::string_view in, std::vector<std::string>* out, std::string* err) {
  out->clear();
  if (in.empty()) return true;
  std::string field;
  size_t i = 0;
  bool quoted = false, fieldStart = true;
  while (i < in.size()) {
    char c = in[i];
    if (fieldStart && c == '"') {
      quoted = true;
      fieldStart = false;
      ++i;
      continue;
    }
    fieldStart = false;
    if (quoted) {
      if (c == '"') {
        if (i + 1 < in.size() && in[i + 1] == '"') {
          field += '"';
          i += 2;
          continue;
        }
        quoted = false;
        ++i;
        if (i < in.size() && in[i] != ',') {
          if (err) *err = "parse error on line 1, column " + std::to_string(i + 1) + ": extraneous or missing \" in quoted-field";
          return false;
        }
        continue;
      }
      field += c;
      ++i;
      continue;
    }
    if (c == ',') {
      out->push_back(field);
      field.clear();
      fieldStart = true;
      ++i;
      continue;
    }
    if (c == '"') {
      if (err) *err = "parse error on line 1, column " + std::to_string(i + 1) + ": bare \" in non-quoted-field";
      return false;
    }
    if (c == '\n' || c == '\r') break;  // one record only
    field += c;
    ++i;
  }
  if (quoted) {
    if (err) *err = "parse error on line 1, column " + std::to_string(in.size() + 1) + ": extraneous or missing \" in quoted-field";
    return false;
  }
  out->push_back(field);
  return true;
}

bool Flag::set(std::string_view value, std::string* err) {
  switch (type) {
    case FlagType::String:
      *str = std::string(value);
      break;
    case FlagType::Bool: {
      bool b;
      if (!parseGoBool(value, &b, err)) return false;
      *boolean = b;
      break;
    }
    case FlagType::Int: {
      int64_t v;
      if (!parseGoInt(value, &v, err)) return false;
      *integer = v;
      break;
    }
    case FlagType::StringArray:
      if (!changed) list->clear();
      list->emplace_back(value);
      break;
    case FlagType::StringSlice: {
      std::vector<std::string> parts;
      if (!readCSV(value, &parts, err)) return false;
      if (!changed) list->clear();
      list->insert(list->end(), parts.begin(), parts.end());
      break;
    }
  }
  changed = true;
  return true;
}

std::string Flag::fromEnvironment() const {
  if (!envDefault) return {};
  const char* v = std::getenv(envDefault);
  return v ? v : "";
}

Flag& defaultFromEnvironment(Flag& f, const char* variable) {
  f.envDefault = variable;
  f.usage += std::string(" (taken from the ") + variable + " environment variable when not given)";
  return f;
}

std::string Flag::typeName() const {
  switch (type) {
    case FlagType::String: return "string";
    case FlagType::Bool: return "";
    case FlagType::Int: return "int";
    case FlagType::StringArray: return "stringArray";
    case FlagType::StringSlice: return "strings";
  }
  return "";
}

bool Flag::defaultIsZero() const {
  switch (type) {
    case FlagType::String: return defValue.empty();
    case FlagType::Bool: return defValue == "false";
    case FlagType::Int: return defValue == "0";
    case FlagType::StringArray:
    case FlagType::StringSlice: return defValue == "[]";
  }
  return true;
}

static Flag& addFlag(std::vector<std::unique_ptr<Flag>>& set, std::unique_ptr<Flag> f) {
  set.push_back(std::move(f));
  return *set.back();
}

Flag& stringFlag(std::vector<std::unique_ptr<Flag>>& set, std::string* target, std::string name, char shorthand,
                 std::string def, std::string usage) {
  auto f = std::make_unique<Flag>();
  f->name = std::move(name), f->shorthand = shorthand, f->type = FlagType::String, f->usage = std::move(usage);
  f->defValue = def;
  f->str = target;
  *target = std::move(def);
  return addFlag(set, std::move(f));
}

Flag& boolFlag(std::vector<std::unique_ptr<Flag>>& set, bool* target, std::string name, char shorthand, bool def,
               std::string usage) {
  auto f = std::make_unique<Flag>();
  f->name = std::move(name), f->shorthand = shorthand, f->type = FlagType::Bool, f->usage = std::move(usage);
  f->defValue = def ? "true" : "false";
  f->boolean = target;
  *target = def;
  return addFlag(set, std::move(f));
}

Flag& intFlag(std::vector<std::unique_ptr<Flag>>& set, int64_t* target, std::string name, char shorthand,
              int64_t def, std::string usage) {
  auto f = std::make_unique<Flag>();
  f->name = std::move(name), f->shorthand = shorthand, f->type = FlagType::Int, f->usage = std::move(usage);
  f->defValue = std::to_string(def);
  f->integer = target;
  *target = def;
  return addFlag(set, std::move(f));
}

Flag& stringArrayFlag(std::vector<std::unique_ptr<Flag>>& set, std::vector<std::string>* target, std::string name,
                      char shorthand, std::string usage) {
  auto f = std::make_unique<Flag>();
  f->name = std::move(name), f->shorthand = shorthand, f->type = FlagType::StringArray, f->usage = std::move(usage);
  f->defValue = "[]";
  f->list = target;
  target->clear();
  return addFlag(set, std::move(f));
}

Flag& stringSliceFlag(std::vector<std::unique_ptr<Flag>>& set, std::vector<std::string>* target, std::string name,
                      char shorthand, std::vector<std::string> def, std::string usage) {
  auto f = std::make_unique<Flag>();
  f->name = std::move(name), f->shorthand = shorthand, f->type = FlagType::StringSlice, f->usage = std::move(usage);
  std::string text = "[";
  for (size_t i = 0; i < def.size(); ++i) {
    if (i) text += ',';
    text += def[i];
  }
  f->defValue = text + "]";
  f->list = target;
  *target = std::move(def);
  return addFlag(set, std::move(f));
}

// ---- commands -----------------------------------------------------------

Command* Command::add(std::unique_ptr<Command> child) {
  child->parent = this;
  children.push_back(std::move(child));
  return children.back().get();
}

std::string Command::name() const {
  auto sp = use.find(' ');
  return sp == std::string::npos ? use : use.substr(0, sp);
}

std::string Command::path() const { return parent ? parent->path() + " " + name() : name(); }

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

static std::vector<const Flag*> sortedFlags(std::vector<const Flag*> v) {
  std::sort(v.begin(), v.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return v;
}

// Every command carries its own -h/--help.
static Flag& helpFlag(const Command& c) {
  auto& self = const_cast<Command&>(c);
  for (auto& f : self.localFlags)
    if (f->name == "help") return *f;
  return boolFlag(self.localFlags, &self.helpFlagValue, "help", 'h', false, "help for " + c.name());
}

std::vector<const Flag*> Command::nonInheritedFlags() const {
  helpFlag(*this);
  std::vector<const Flag*> v;
  for (const auto& f : localFlags) v.push_back(f.get());
  for (const auto& f : persistentFlags) v.push_back(f.get());
  return sortedFlags(v);
}

std::vector<const Flag*> Command::inheritedFlags() const {
  std::vector<const Flag*> v;
  for (const Command* p = parent; p; p = p->parent)
    for (const auto& f : p->persistentFlags) {
      bool shadowed = false;
      for (const auto* g : v)
        if (g->name == f->name) shadowed = true;
      if (!shadowed) v.push_back(f.get());
    }
  return sortedFlags(v);
}

Flag* Command::lookup(std::string_view n) const {
  helpFlag(*this);
  for (const Command* c = this; c; c = c->parent) {
    if (c == this)
      for (const auto& f : c->localFlags)
        if (f->name == n) return f.get();
    for (const auto& f : c->persistentFlags)
      if (f->name == n) return f.get();
  }
  return nullptr;
}

Flag* Command::lookupShort(char s) const {
  helpFlag(*this);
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
  if (line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

// ---- help ---------------------------------------------------------------

static std::string trimTrailingSpace(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string flagUsages(const std::vector<const Flag*>& flags) {
  struct Line {
    std::string head, tail;
  };
  std::vector<Line> lines;
  size_t maxlen = 0;
  for (const Flag* f : flags) {
    std::string head = f->shorthand ? std::string("  -") + f->shorthand + ", --" + f->name : "      --" + f->name;
    std::string usage = f->usage;
    std::string varname = f->typeName();
    // A `name` in backquotes inside the usage names the value.
    if (auto a = usage.find('`'); a != std::string::npos) {
      if (auto b = usage.find('`', a + 1); b != std::string::npos) {
        varname = usage.substr(a + 1, b - a - 1);
        usage = usage.substr(0, a) + varname + usage.substr(b + 1);
      }
    }
    if (!varname.empty()) head += " " + varname;
    maxlen = std::max(maxlen, head.size());
    std::string tail = usage;
    if (!f->defaultIsZero()) {
      if (f->type == FlagType::String) tail += " (default " + logging::goQuote(f->defValue) + ")";
      else tail += " (default " + f->defValue + ")";
    }
    lines.push_back({head, tail});
  }
  std::string out;
  for (const auto& l : lines) {
    out += l.head;
    out += ' ';
    out.append(maxlen - l.head.size() + 1, ' ');
    out += ' ';
    out += l.tail;
    out += '\n';
  }
  return out;
}

static size_t namePadding(const Command& c) {
  size_t maxLen = 0;
  if (c.parent)
    for (const auto& s : c.parent->children) maxLen = std::max(maxLen, s->name().size());
  return std::max<size_t>(11, maxLen);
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
  if (c.runnable() || !c.children.empty()) out += usageText(c);
  return out;
}

// ---- selection ----------------------------------------------------------

static bool isNoValueFlag(const Command& c, std::string_view name) {
  const Flag* f = c.lookup(name);
  return f && f->takesNoValue();
}

static bool isNoValueShort(const Command& c, std::string_view s) {
  if (s.empty()) return false;
  const Flag* f = c.lookupShort(s[0]);
  return f && f->takesNoValue();
}

// The words of args that are neither flags nor flag values.
static std::vector<std::string> stripFlags(const std::vector<std::string>& args0, const Command& c) {
  std::vector<std::string> commands;
  std::vector<std::string> args = args0;
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i++];
    if (s == "--") break;
    bool longNeedsValue = s.rfind("--", 0) == 0 && s.find('=') == std::string::npos && !isNoValueFlag(c, std::string_view(s).substr(2));
    bool shortNeedsValue = s.rfind("-", 0) == 0 && s.find('=') == std::string::npos && s.size() == 2 &&
                           !isNoValueShort(c, std::string_view(s).substr(1));
    if (longNeedsValue || shortNeedsValue) {
      // A flag that takes a value swallows the next word; a last lone word
      // after it is dropped, as the original parser does.
      if (args.size() - i <= 1) break;
      ++i;
      continue;
    }
    if (!s.empty() && s[0] != '-') commands.push_back(s);
  }
  return commands;
}

static std::vector<std::string> argsMinusFirst(const std::vector<std::string>& args, const Command& c,
                                               const std::string& x) {
  for (size_t pos = 0; pos < args.size(); ++pos) {
    const std::string& s = args[pos];
    if (s == "--") break;
    bool longNeedsValue = s.rfind("--", 0) == 0 && s.find('=') == std::string::npos && !isNoValueFlag(c, std::string_view(s).substr(2));
    bool shortNeedsValue = s.rfind("-", 0) == 0 && s.find('=') == std::string::npos && s.size() == 2 &&
                           !isNoValueShort(c, std::string_view(s).substr(1));
    if (longNeedsValue || shortNeedsValue) {
      ++pos;
      continue;
    }
    if (s.empty() || s[0] != '-') {
      if (s == x) {
        std::vector<std::string> out(args.begin(), args.begin() + pos);
        out.insert(out.end(), args.begin() + pos + 1, args.end());
        return out;
      }
    }
  }
  return args;
}

static Command* find(Command& root, const std::vector<std::string>& args, std::vector<std::string>* rest) {
  Command* c = &root;
  std::vector<std::string> a = args;
  for (;;) {
    auto words = stripFlags(a, *c);
    if (words.empty()) break;
    Command* next = c->findChild(words[0]);
    if (!next) break;
    a = argsMinusFirst(a, *c, words[0]);
    c = next;
  }
  *rest = a;
  return c;
}

static std::string lower(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

static size_t levenshtein(const std::string& a, const std::string& b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

static std::string suggestions(const Command& c, const std::string& typed) {
  std::string out;
  std::string t = lower(typed);
  for (Command* child : c.sortedChildren()) {
    if (!child->isAvailable()) continue;
    std::string n = lower(child->name());
    if (levenshtein(t, n) <= 2 || n.rfind(t, 0) == 0) out += "\t" + child->name() + "\n";
  }
  return out.empty() ? "" : "\n\nDid you mean this?\n" + out;
}

// ---- flag parsing -------------------------------------------------------

static std::string flagDisplayName(const Flag& f) {
  return f.shorthand ? std::string("-") + f.shorthand + ", --" + f.name : "--" + f.name;
}

static std::string quoteByte(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u == '\'') return "'\\''";
  if (u == '\\') return "'\\\\'";
  if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
  std::string q = logging::goQuote(std::string(1, c));
  return "'" + q.substr(1, q.size() - 2) + "'";
}

static bool setFlag(Flag& f, std::string_view value, std::string* err) {
  std::string why;
  if (!f.set(value, &why)) {
    *err = "invalid argument " + logging::goQuote(value) + " for " + logging::goQuote(flagDisplayName(f)) +
           " flag: " + why;
    return false;
  }
  return true;
}

static bool parseFlags(const Command& c, const std::vector<std::string>& args, std::vector<std::string>* positional,
                       std::string* err) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') {
      positional->push_back(s);
      continue;
    }
    if (s == "--") {
      positional->insert(positional->end(), args.begin() + i + 1, args.end());
      return true;
    }
    if (s[1] == '-') {
      std::string name = s.substr(2);
      if (name.empty() || name[0] == '-' || name[0] == '=') {
        *err = "bad flag syntax: " + s;
        return false;
      }
      std::string value;
      bool hasValue = false;
      if (auto eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
        hasValue = true;
      }
      Flag* f = c.lookup(name);
      if (!f) {
        *err = "unknown flag: --" + name;
        return false;
      }
      if (hasValue) {
        if (!setFlag(*f, value, err)) return false;
      } else if (f->takesNoValue()) {
        if (!setFlag(*f, "true", err)) return false;
      } else if (i + 1 < args.size()) {
        if (!setFlag(*f, args[++i], err)) return false;
      } else {
        *err = "flag needs an argument: " + s;
        return false;
      }
      continue;
    }
    std::string shorts = s.substr(1);
    while (!shorts.empty()) {
      char ch = shorts[0];
      Flag* f = c.lookupShort(ch);
      if (!f) {
        *err = "unknown shorthand flag: " + quoteByte(ch) + " in -" + shorts;
        return false;
      }
      std::string rest = shorts.substr(1);
      if (shorts.size() > 2 && shorts[1] == '=') {
        if (!setFlag(*f, shorts.substr(2), err)) return false;
        rest.clear();
      } else if (f->takesNoValue()) {
        if (!setFlag(*f, "true", err)) return false;
      } else if (shorts.size() > 1) {
        if (!setFlag(*f, rest, err)) return false;
        rest.clear();
      } else if (i + 1 < args.size()) {
        if (!setFlag(*f, args[++i], err)) return false;
      } else {
        *err = "flag needs an argument: " + quoteByte(ch) + " in -" + shorts;
        return false;
      }
      shorts = rest;
    }
  }
  return true;
}

static std::string missingRequired(const Command& c) {
  std::vector<std::string> missing;
  std::vector<std::string> names = c.required;
  std::sort(names.begin(), names.end());
  auto alternativeGiven = [&](const std::string& name) {
    for (const auto& [flag, alternative] : c.requiredAlternatives) {
      const Flag* a = flag == name ? c.lookup(alternative) : nullptr;
      if (a && a->changed) return true;
    }
    return false;
  };
  for (const auto& n : names) {
    const Flag* f = c.lookup(n);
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

// ---- execution ----------------------------------------------------------

namespace {

struct Output {
  std::string* out = nullptr;  // capture instead of writing when set
  std::string* err = nullptr;
  void stdoutText(const std::string& s) {
    if (out) *out += s;
    else std::fwrite(s.data(), 1, s.size(), stdout);
  }
  void stderrText(const std::string& s) {
    if (err) *err += s;
    else {
      std::fflush(stdout);
      std::fwrite(s.data(), 1, s.size(), stderr);
    }
  }
};

std::string gRunning;  // the path of the command whose handler runs

// Flags left out that take their value from an environment variable.
void applyEnvironmentDefaults(const Command& c) {
  auto apply = [](const std::vector<const Flag*>& flags) {
    for (const Flag* f : flags) {
      if (f->changed || !f->str) continue;
      if (std::string v = f->fromEnvironment(); !v.empty()) *f->str = v;
    }
  };
  apply(c.nonInheritedFlags());
  apply(c.inheritedFlags());
}

int runTree(Command& root, const std::vector<std::string>& args, Output& io, bool dry, DryRun* dr) {
  std::vector<std::string> rest;
  Command* c = find(root, args, &rest);
  if (dr) dr->selected = c;

  if (c == &root) {
    auto words = stripFlags(rest, root);
    if (!words.empty() && !root.children.empty()) {
      std::string msg = "unknown command " + logging::goQuote(words[0]) + " for " + logging::goQuote(root.path()) +
                        suggestions(root, words[0]);
      io.stderrText("Error: " + msg + "\n");
      io.stderrText("Run '" + root.path() + " --help' for usage.\n");
      io.stdoutText(msg + "\n");
      return 1;
    }
  }

  std::vector<std::string> positional;
  std::string err;
  if (!parseFlags(*c, rest, &positional, &err)) {
    io.stderrText("Error: " + err + "\n");
    io.stderrText(usageText(*c) + "\n");
    io.stdoutText(err + "\n");
    return 1;
  }
  if (dr) dr->positional = positional;
  applyEnvironmentDefaults(*c);
  if (c->lookup("help")->changed && c->helpFlagValue) {
    io.stdoutText(helpText(*c));
    return 0;
  }
  if (!c->runnable()) {
    io.stdoutText(helpText(*c));
    return 0;
  }
  if (!dry) initConfig();
  if (std::string missing = missingRequired(*c); !missing.empty()) {
    io.stderrText("Error: " + missing + "\n");
    io.stderrText(usageText(*c) + "\n");
    io.stdoutText(missing + "\n");
    return 1;
  }
  if (c->isHelpCommand) {
    std::vector<std::string> topicRest;
    Command* topic = find(root, positional, &topicRest);
    bool unknown = topic == &root && !stripFlags(topicRest, root).empty();
    if (unknown) {
      std::string list = "[";
      for (size_t i = 0; i < positional.size(); ++i) list += (i ? " `" : "`") + positional[i] + "`";
      io.stdoutText("Unknown help topic " + list + "]\n");
      io.stderrText(usageText(root));
    } else {
      io.stdoutText(helpText(*topic));
    }
    return 0;
  }
  if (!dry) {
    std::fflush(stdout);
    gRunning = c->path();
    return c->run(positional);
  }
  return 0;
}

// A core file of a run would hold its tokens and the secrets it read.
void disableCoreDumps() {
  struct rlimit none {};
  ::setrlimit(RLIMIT_CORE, &none);
  ::prctl(PR_SET_DUMPABLE, 0L, 0L, 0L, 0L);
}

int reportInterruption(const std::string& what) {
  int sig = util::interruptSignal();
  std::string cleaned;
  for (const auto& note : util::cleanupNotes()) cleaned += (cleaned.empty() ? "" : ", ") + note;
  if (cleaned.empty()) cleaned = "nothing was left to clean up";
  else cleaned = "cleaned up: " + cleaned;
  logging::InitLogger().Errorf("Interrupted by %s: '%s' stopped%s; %s", util::signalName(sig),
                               gRunning.empty() ? std::string("tarnwick") : gRunning,
                               what.empty() ? std::string() : " during " + what, cleaned);
  return 128 + sig;
}

}  // namespace

int Execute(const std::vector<std::string>& args) {
  disableCoreDumps();
  // Past a file size limit a write then fails and the run unwinds, removing
  // its temporary file, instead of being killed with the file left behind.
  ::signal(SIGXFSZ, SIG_IGN);
  util::installSignalHandlers();
  logging::initStartup();
  logging::InitLogger();
  Deps deps = Deps::fromEnvironment();
  auto root = buildTree(deps);
  Output io;
  int status = 0;
  std::string interruptedWork;
  // The one place where a run ends: fatal entries and statuses of their own
  // unwind to here, and so does a signal once the main thread notices it.
  try {
    status = runTree(*root, args, io, false, nullptr);
  } catch (const util::ExitRequest& e) {
    status = e.status;
  } catch (const util::Interrupted& e) {
    interruptedWork = e.what;
  }
  if (util::interruptSignal()) status = reportInterruption(interruptedWork);
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}

int ExecuteTree(Command& root, const std::vector<std::string>& args) {
  Output io;
  try {
    return runTree(root, args, io, false, nullptr);
  } catch (const util::ExitRequest& e) {
    return e.status;
  }
}

DryRun ExecuteDry(Command& root, const std::vector<std::string>& args) {
  DryRun dr;
  Output io{&dr.out, &dr.err};
  dr.status = runTree(root, args, io, true, &dr);
  return dr;
}

}  // namespace cmd
