/*
 * Routes reports from low-level code to whichever Sink is current: a plain one writing to standard
 * error until install() replaces it. The free functions only forward, so a later install()
 * redirects the calls after it.
 */
#include "util/log_sink.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/exit.hpp"

namespace util::log {
namespace {

void writeStderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(2, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

class PlainSink final : public Sink {
 public:
  bool withinGitHub() override { return false; }
  void writeCommands(std::string_view commands) override { writeStderr(commands); }
  void warn(std::string_view message, const char*, unsigned) override { writeStderr(std::string(message) + "\n"); }
  [[noreturn]] void fatal(std::string_view message, const char*, unsigned) override {
    writeStderr(std::string(message) + "\n");
    throw ExitRequest{1};
  }
};

// Local statics are built at first use, so a sink is ready even during other files' static
// initialisation.
Sink*& current() {
  static PlainSink plain;
  static Sink* sink = &plain;
  return sink;
}

}  // namespace

// The pointer is kept, not owned: the sink must not be null and must outlive later calls.
void install(Sink* sink) { current() = sink; }

bool withinGitHub() { return current()->withinGitHub(); }
void writeCommands(std::string_view commands) { current()->writeCommands(commands); }
void warn(std::string_view message, const char* file, unsigned line) { current()->warn(message, file, line); }
void fatal(std::string_view message, const char* file, unsigned line) {
  current()->fatal(message, file, line);
  __builtin_unreachable();  // a virtual call loses [[noreturn]]
}

}  // namespace util::log
