/*
 * Binds typed flags to variables the caller owns and converts command-line text into them. A
 * registration function appends a Flag to the set, points the one target member that fits its type
 * at the variable and writes the default there. Flag::set later converts the text by type, writes
 * through that pointer and marks the flag changed. The variables must therefore outlive the use of
 * the set.
 */
#include "cli/flags.hpp"

#include <cstdlib>

#include "cli/go_parse.hpp"

namespace cli {

// Conversion comes before any write, so a bad value returns its error with the target and changed
// as they were.
util::Status Flag::set(std::string_view value) {
  switch (type) {
    case FlagType::String: *str = std::string(value); break;
    case FlagType::Bool: {
      auto b = parseGoBool(value);
      if (!b) return util::errorOf(b);
      *boolean = *b;
      break;
    }
    case FlagType::Int: {
      auto v = parseGoInt(value);
      if (!v) return util::errorOf(v);
      *integer = *v;
      break;
    }
    case FlagType::StringArray:
      if (!changed) list->clear();
      list->emplace_back(value);
      break;
    case FlagType::StringSlice: {
      auto parts = readCSV(value);
      if (!parts) return util::errorOf(parts);
      // The list holds the default until the first value arrives, so the first occurrence replaces
      // it and later ones append: default [a] with b and then c ends as [b, c]. An empty value has
      // no fields and just clears the default.
      if (!changed) list->clear();
      list->insert(list->end(), parts->begin(), parts->end());
      break;
    }
  }
  changed = true;
  return {};
}

std::string Flag::fromEnvironment() const {
  if (!envDefault) return {};
  const char* v = std::getenv(envDefault);
  return v ? v : "";
}

Flag& defaultFromEnvironment(Flag& f, const char* variable) {
  // The pointer itself is kept, so variable must stay valid as long as the flag does, as a string
  // literal would.
  f.envDefault = variable;
  f.usage += std::string(" (taken from the ") + variable + " environment variable when not given)";
  return f;
}

// Empty for a boolean, so that help puts no value name after it unless the usage text has one in
// backquotes.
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

// Compares the text recorded at registration, not the target, which parsing may have changed
// since.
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

namespace {

Flag& addFlag(FlagSet& set, std::string name, char shorthand, FlagType type, std::string usage, std::string defValue) {
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = shorthand;
  f->type = type;
  f->usage = std::move(usage);
  f->defValue = std::move(defValue);
  set.push_back(std::move(f));
  // The reference survives later additions: when the vector grows, only the owning pointers move,
  // not the flags.
  return *set.back();
}

}  // namespace

Flag& stringFlag(FlagSet& set, std::string* target, std::string name, char shorthand, std::string def,
                 std::string usage) {
  // def is copied here because it is moved into the target afterwards.
  Flag& f = addFlag(set, std::move(name), shorthand, FlagType::String, std::move(usage), def);
  f.str = target;
  *target = std::move(def);
  return f;
}

Flag& boolFlag(FlagSet& set, bool* target, std::string name, char shorthand, bool def, std::string usage) {
  Flag& f = addFlag(set, std::move(name), shorthand, FlagType::Bool, std::move(usage), def ? "true" : "false");
  f.boolean = target;
  *target = def;
  return f;
}

Flag& intFlag(FlagSet& set, int64_t* target, std::string name, char shorthand, int64_t def, std::string usage) {
  Flag& f = addFlag(set, std::move(name), shorthand, FlagType::Int, std::move(usage), std::to_string(def));
  f.integer = target;
  *target = def;
  return f;
}

Flag& stringArrayFlag(FlagSet& set, std::vector<std::string>* target, std::string name, char shorthand,
                      std::string usage) {
  Flag& f = addFlag(set, std::move(name), shorthand, FlagType::StringArray, std::move(usage), "[]");
  f.list = target;
  target->clear();
  return f;
}

Flag& stringSliceFlag(FlagSet& set, std::vector<std::string>* target, std::string name, char shorthand,
                      std::vector<std::string> def, std::string usage) {
  // Joins the default as help shows it, such as [a,b]. An empty list gives "[]", the text
  // defaultIsZero looks for.
  std::string text = "[";
  for (size_t i = 0; i < def.size(); ++i) {
    if (i) text += ',';
    text += def[i];
  }
  Flag& f = addFlag(set, std::move(name), shorthand, FlagType::StringSlice, std::move(usage), text + "]");
  f.list = target;
  *target = std::move(def);
  return f;
}

}  // namespace cli
