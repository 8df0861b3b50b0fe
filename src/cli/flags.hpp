// Typed flags bound to variables the caller owns, as pflag defines them: the
// value a flag stores, the default help shows, and a variable standing in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace cli {

enum class FlagType { String, Bool, Int, StringArray, StringSlice };

struct Flag {
  std::string name;
  char shorthand = 0;  // 0 for none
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

  // Stores a value given on the command line; an error on a bad value.
  util::Status set(std::string_view value);
  // Whether the flag needs a value: all but booleans, which a bare flag sets
  // to true and which take a value only as --flag=value.
  bool takesValue() const { return type != FlagType::Bool; }
  std::string typeName() const;
  bool defaultIsZero() const;
  // The value of envDefault's variable; "" when none or unset.
  std::string fromEnvironment() const;
};

using FlagSet = std::vector<std::unique_ptr<Flag>>;

// Registration: each sets *target to the default and binds the flag to it.
Flag& stringFlag(FlagSet& set, std::string* target, std::string name, char shorthand, std::string def,
                 std::string usage);
Flag& boolFlag(FlagSet& set, bool* target, std::string name, char shorthand, bool def, std::string usage);
Flag& intFlag(FlagSet& set, int64_t* target, std::string name, char shorthand, int64_t def, std::string usage);
// Every occurrence adds one value, taken as it is.
Flag& stringArrayFlag(FlagSet& set, std::vector<std::string>* target, std::string name, char shorthand,
                      std::string usage);
// Every occurrence adds the fields of a CSV record.
Flag& stringSliceFlag(FlagSet& set, std::vector<std::string>* target, std::string name, char shorthand,
                      std::vector<std::string> def, std::string usage);

// Lets a variable stand in for a string flag and says so in its help text.
Flag& defaultFromEnvironment(Flag& f, const char* variable);

}  // namespace cli
