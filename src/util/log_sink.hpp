// util sits below the logger, yet a few of its parts report through it: the
// runner commands of util/actions, a warning when a step output cannot be
// written, a library that cannot be loaded. The logger installs itself here
// when it is linked in; without it, reports go to standard error as they are.
#pragma once

#include <string_view>

namespace util::log {

class Sink {
 public:
  virtual ~Sink() = default;
  // Running under GitHub Actions.
  virtual bool withinGitHub() = 0;
  // Runner commands, written so the runner reads them in order with the log.
  virtual void writeCommands(std::string_view commands) = 0;
  virtual void warn(std::string_view message, const char* file, unsigned line) = 0;
  // Reports and unwinds with util::ExitRequest.
  [[noreturn]] virtual void fatal(std::string_view message, const char* file, unsigned line) = 0;
};

void install(Sink* sink);

bool withinGitHub();
void writeCommands(std::string_view commands);
void warn(std::string_view message, const char* file = __builtin_FILE(), unsigned line = __builtin_LINE());
[[noreturn]] void fatal(std::string_view message, const char* file = __builtin_FILE(),
                        unsigned line = __builtin_LINE());

}  // namespace util::log
