// The steps of a run: choosing the command the words name, parsing its flags,
// and checking what must be given.
#pragma once

#include <string>

#include "cli/command.hpp"
#include "util/result.hpp"

namespace cli {

// The deepest command that the leading command words name, wherever flags
// stand between them; *rest gets args without those words.
Command* findCommand(Command& root, const Args& args, Args* rest);
// The words of args that are neither flags nor flag values, up to "--".
Args commandWords(const Args& args, const Command& c);
// "\n\nDid you mean this?\n\t..." for listed children of c close to typed; ""
// when none is.
std::string suggestions(const Command& c, const std::string& typed);

// Sets the flags of c (its own and inherited) from args and returns the other
// words; the error of the first bad flag.
util::Result<Args> parseFlags(const Command& c, const Args& args);
// String flags left out take the value of their variable, when set.
void applyEnvironmentDefaults(const Command& c);
// "required flag(s) ... not set", or "" when every required flag is given.
std::string missingRequired(const Command& c);

}  // namespace cli
