// The two process-wide loggers: the main logger (time, level, caller, message,
// in colour) and the sparse logger (bare message, for GitHub Actions group
// markers and blank lines). Both write each entry to standard error with a
// single write, rate-limit repeated messages, and, after a fatal entry, unwind
// to the command tree with util::ExitRequest (exit status 1).
#pragma once

#include <string>
#include <string_view>

#include "logging/format.hpp"

namespace logging {

enum class Level { Debug = -1, Info = 0, Warn = 1, Error = 2, DPanic = 3, Panic = 4, Fatal = 5 };

// Where an entry was logged. __builtin_FILE/__builtin_LINE as default
// arguments give the caller's position with both GCC and Clang.
struct SourceLocation {
  const char* file = "";
  unsigned line = 0;
};
#define TARNWICK_HERE_PARAMS const char *file_ = __builtin_FILE(), unsigned line_ = __builtin_LINE()

// A message template together with the place that logged it.
struct Fmt {
  std::string_view text;
  SourceLocation loc;
  Fmt(const char* t, TARNWICK_HERE_PARAMS) : text(t), loc{file_, line_} {}
  Fmt(std::string_view t, TARNWICK_HERE_PARAMS) : text(t), loc{file_, line_} {}
  Fmt(const std::string& t, TARNWICK_HERE_PARAMS) : text(t), loc{file_, line_} {}
};

class Logger {
 public:
  explicit Logger(bool sparse) : sparse_(sparse) {}

  template <class... A>
  void Debugf(Fmt f, const A&... a) {
    logf(Level::Debug, f, a...);
  }
  template <class... A>
  void Infof(Fmt f, const A&... a) {
    logf(Level::Info, f, a...);
  }
  template <class... A>
  void Warnf(Fmt f, const A&... a) {
    logf(Level::Warn, f, a...);
  }
  template <class... A>
  void Errorf(Fmt f, const A&... a) {
    logf(Level::Error, f, a...);
  }
  template <class... A>
  [[noreturn]] void Fatalf(Fmt f, const A&... a) {
    write(Level::Fatal, render(f.text, a...), f.loc);
    exitFatal();
  }

  // Plain forms: the one value's text is the message.
  template <class T>
  void Debug(const T& v, TARNWICK_HERE_PARAMS) {
    if (enabled(Level::Debug)) write(Level::Debug, FmtArg(v).natural(), SourceLocation{file_, line_});
  }
  template <class T>
  void Info(const T& v, TARNWICK_HERE_PARAMS) {
    write(Level::Info, FmtArg(v).natural(), SourceLocation{file_, line_});
  }
  template <class T>
  void Warn(const T& v, TARNWICK_HERE_PARAMS) {
    write(Level::Warn, FmtArg(v).natural(), SourceLocation{file_, line_});
  }
  template <class T>
  void Error(const T& v, TARNWICK_HERE_PARAMS) {
    write(Level::Error, FmtArg(v).natural(), SourceLocation{file_, line_});
  }
  template <class T>
  [[noreturn]] void Fatal(const T& v, TARNWICK_HERE_PARAMS) {
    write(Level::Fatal, FmtArg(v).natural(), SourceLocation{file_, line_});
    exitFatal();
  }

  // An info entry that is the command's own result (a listing built from
  // parsed values, not text a server sent), so it is never cut.
  void InfoResult(std::string_view message, TARNWICK_HERE_PARAMS) {
    write(Level::Info, message, SourceLocation{file_, line_}, false);
  }

  static bool enabled(Level lvl) { return lvl >= Level::Info; }

  // Writes one entry (sampling, formatting, stack trace). Messages longer than
  // the server-text limit are cut unless `clip` is false. Exposed for tests.
  void write(Level lvl, std::string_view message, const SourceLocation& loc, bool clip = true);

 private:
  template <class... A>
  static std::string render(std::string_view t, const A&... a) {
    if constexpr (sizeof...(A) == 0) return std::string(t);
    else return formatArgs(t, {FmtArg(a)...});
  }
  template <class... A>
  void logf(Level lvl, const Fmt& f, const A&... a) {
    if (!enabled(lvl)) return;
    write(lvl, render(f.text, a...), f.loc);
  }
  [[noreturn]] static void exitFatal();

  bool sparse_;
};

// The shared main logger; built on first call.
Logger& InitLogger();
Logger& sparseLogger();

// True when GITHUB_WORKSPACE was non-empty at start-up.
bool withinGitHub();

void StartGitHubGroup(std::string_view title);
void EndGitHubGroup();
void BlankLine();

std::string addColor(int color, std::string_view text);

// "dir/file.cpp:line", padded to 28 characters.
std::string CustomShortCallerEncoder(std::string_view file, unsigned line);
// "HH:MM:SS.mmm" of the local time.
std::string CustomTimeEncoder();

// Writes text that is not an entry (a rendered engine stream) to the log
// stream, unbuffered. Under GitHub Actions it passes, like every entry, the
// guard that keeps lines of it from reading as workflow commands. False when
// the descriptor refuses the text.
bool writeStream(std::string_view text);
// Writes the runner's own workflow commands (::add-mask::) to the log stream
// as they are, so that they are read in order with the entries.
void writeCommands(std::string_view commands);

// Reads GITHUB_WORKSPACE and builds the sparse logger (start-up step 1).
void initStartup();

// Test hooks: redirect output to another descriptor and reset sampling state.
void setOutputFd(int fd);
void resetSamplingForTesting();

}  // namespace logging
