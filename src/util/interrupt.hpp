// SIGINT, SIGTERM and SIGHUP: the handler removes the temporary files in
// flight and raises a flag; the main thread notices it at its next request or
// wait, unwinds through the normal clean-up (Interrupted) and the command tree
// ends the run with 128 + the signal number. A second signal ends the process
// at once with that signal's default action.
#pragma once

#include <signal.h>

#include <string>
#include <vector>

namespace util {

// Thrown on the main thread once a signal was noticed; not a std::exception.
struct Interrupted {
  int signal = 0;
  std::string what;  // what was cut short, for the final log entry
};

void installSignalHandlers();

// The first signal received, or 0.
int interruptSignal();
// A signal arrived and the unwinding has not begun: blocking work should stop.
bool interruptPending();
// Throws Interrupted when a signal is pending. From then on requests made
// during clean-up go through.
void throwIfInterrupted(const std::string& what);

// What the unwinding cleaned up, for the final log entry ("container x
// stopped and removed").
void noteCleanup(std::string what);
std::vector<std::string> cleanupNotes();

// Temporary files that the signal handler removes. A fixed table, no
// allocation: the handler only reads it and calls unlink. Paths are made
// absolute here; a path longer than a slot or a full table is not tracked.
void registerTempFile(const std::string& path);
void unregisterTempFile(const std::string& path);
// Async-signal-safe.
void removeRegisteredTempFiles();

// Holds SIGINT, SIGTERM and SIGHUP back for its lifetime, so that a file
// created in that time is registered before the handler can run.
class DeferSignals {
 public:
  DeferSignals();
  ~DeferSignals();
  DeferSignals(const DeferSignals&) = delete;
  DeferSignals& operator=(const DeferSignals&) = delete;

 private:
  sigset_t saved_;
};

// "SIGINT" and the like.
const char* signalName(int sig);

}  // namespace util
