#include "logging/logging.hpp"
#include "util/exit.hpp"

#include <backtrace.h>
#include <cxxabi.h>
#include <link.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>

#include "util/actions.hpp"
#include "util/interrupt.hpp"
#include "util/log_sink.hpp"
#include "util/scrub.hpp"

namespace logging {
namespace {

constexpr int kTextColor = 90;
constexpr int kSampleFirst = 100;
constexpr int kSampleThereafter = 100;
constexpr int64_t kSampleTickNs = 1'000'000'000;

int gOutputFd = 2;
bool gWithinGitHub = false;
bool gStarted = false;

struct Counter {
  int64_t resetAt = 0;
  int64_t count = 0;
};

// Per logger: level + message -> counter within the current one-second tick.
struct Sampler {
  std::unordered_map<std::string, Counter> counters;

  bool allow(Level lvl, std::string_view message) {
    int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    std::string key;
    key.reserve(message.size() + 2);
    key += static_cast<char>('0' + static_cast<int>(lvl) + 1);
    key += '\x1f';
    key += message;
    Counter& c = counters[key];
    if (c.resetAt <= now) {
      c.resetAt = now + kSampleTickNs;
      c.count = 0;
    }
    int64_t n = ++c.count;
    return n <= kSampleFirst || (n - kSampleFirst) % kSampleThereafter == 0;
  }
};

Sampler& samplerFor(bool sparse) {
  static Sampler main, sparseSampler;
  return sparse ? sparseSampler : main;
}

const char* levelName(Level lvl) {
  switch (lvl) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
    case Level::DPanic: return "dpanic";
    case Level::Panic: return "panic";
    case Level::Fatal: return "fatal";
  }
  return "info";
}

int levelColor(Level lvl) {
  switch (lvl) {
    case Level::Debug: return 35;
    case Level::Info: return 34;
    case Level::Warn: return 33;
    default: return 31;
  }
}

bool writeAll(std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(gOutputFd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// One guard for the whole log stream: entries and engine streams share it.
util::actions::CommandGuard& streamGuard() {
  static util::actions::CommandGuard guard;
  return guard;
}

// The group marker of the entry being written, which is tarnwick's own and
// passes the guard; the rest of the entry does not.
std::string_view gOwnMarker;

struct OwnMarker {
  explicit OwnMarker(std::string_view marker) { gOwnMarker = marker; }
  ~OwnMarker() { gOwnMarker = {}; }
  OwnMarker(const OwnMarker&) = delete;
  OwnMarker& operator=(const OwnMarker&) = delete;
};

// An engine stream can stop mid-line ("Step 2/4 : RUN x" comes before its
// line end): the next entry must not be glued to it.
bool gLineOpen = false;

bool writeGuarded(std::string_view data, bool entry = false) {
  bool github = withinGitHub();
  std::string out;
  if (entry && gLineOpen) out += github ? streamGuard().filter("\n") : "\n";
  if (!data.empty()) gLineOpen = data.back() != '\n';
  if (!github) {
    if (out.empty()) return writeAll(data);
    out += data;
    return writeAll(out);
  }
  if (!gOwnMarker.empty() && data.starts_with(gOwnMarker)) {
    // Read as a marker only at the start of a line.
    if (!streamGuard().atLineStart()) out += streamGuard().filter("\n");
    out += streamGuard().own(gOwnMarker);
    data.remove_prefix(gOwnMarker.size());
  }
  out += streamGuard().filter(data);
  return writeAll(out);
}

// ---- stack traces -------------------------------------------------------

thread_local bool gOnlyProgram = false;

struct TraceState {
  backtrace_state* bt = nullptr;
  std::string out;
  bool skipping = true;
  std::string symbol;  // filled by the syminfo callback
};

void traceError(void*, const char*, int) {}

std::string demangle(const char* name) {
  if (!name) return {};
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && d ? std::string(d.get()) : std::string(name);
}

// "ns::Class::method(int) const" -> "ns::Class::method".
std::string withoutParameters(std::string name) {
  if (name.empty() || name.back() == ']') return name;
  size_t end = name.rfind(')');
  if (end == std::string::npos) return name;
  int depth = 0;
  for (size_t i = end + 1; i-- > 0;) {
    if (name[i] == ')') ++depth;
    else if (name[i] == '(' && --depth == 0) {
      if (i > 0) name.resize(i);
      break;
    }
  }
  return name;
}

void onSymbol(void* data, uintptr_t, const char* symname, uintptr_t, uintptr_t) {
  static_cast<TraceState*>(data)->symbol = symname ? symname : "";
}

int traceFrame(void* data, uintptr_t pc, const char* file, int line, const char* function) {
  auto* st = static_cast<TraceState*>(data);
  std::string path = file ? file : "";
  // Frames of the logger itself are not part of the caller's stack, nor are
  // the unwinder's own, which have no debug information at all. Line tables
  // without function entries (clang's -g1) still give the file.
  if (st->skipping) {
    if (path.find("/src/logging/") != std::string::npos || path.find("/src/util/log_sink.") != std::string::npos ||
        (path.empty() && !function))
      return 0;
    st->skipping = false;
  }
  // Debug information names a function without its scope; the symbol table
  // has the qualified name, which is used when it is the same function.
  st->symbol.clear();
  backtrace_syminfo(st->bt, pc, onSymbol, traceError, st);
  std::string name = function ? withoutParameters(demangle(function)) : "";
  std::string qualified = withoutParameters(demangle(st->symbol.c_str()));
  if (name.empty()) name = qualified;
  else if (qualified.size() > name.size() &&
           qualified.compare(qualified.size() - name.size(), name.size(), name) == 0 &&
           qualified[qualified.size() - name.size() - 1] == ':')
    name = qualified;
  if (name.empty()) return 0;
  if (!st->out.empty()) st->out += '\n';
  st->out += name;
  st->out += "\n\t";
  st->out += path.empty() ? "??" : path;
  st->out += ':';
  st->out += std::to_string(line);
  return 0;
}

int noFrame(void*, uintptr_t, const char*, int, const char*) { return 0; }

std::string stackTrace() {
  static backtrace_state* state = [] {
    backtrace_state* s = backtrace_create_state(nullptr, 0, traceError, nullptr);
    // The first lookup reads the debug information of every object it is
    // shown; here that is only the program (see __wrap_dl_iterate_phdr).
    if (s) {
      gOnlyProgram = true;
      backtrace_pcinfo(s, reinterpret_cast<uintptr_t>(&noFrame), noFrame, traceError, nullptr);
      gOnlyProgram = false;
    }
    return s;
  }();
  if (!state) return {};
  TraceState st;
  st.bt = state;
  backtrace_full(state, 0, traceFrame, traceError, &st);
  return st.out;
}

}  // namespace

std::string addColor(int color, std::string_view text) {
  std::string out;
  out.reserve(text.size() + 10);
  out += "\x1b[";
  out += std::to_string(color);
  out += 'm';
  out += text;
  out += "\x1b[0m";
  return out;
}

std::string CustomTimeEncoder() {
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  if (ms < 0) ms += 1000;
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

std::string CustomShortCallerEncoder(std::string_view path, unsigned line) {
  size_t last = path.rfind('/');
  if (last != std::string_view::npos && last > 0) {
    size_t prev = path.rfind('/', last - 1);
    path = prev == std::string_view::npos ? path : path.substr(prev + 1);
  }
  std::string text(path);
  text += ':';
  text += std::to_string(line);
  if (text.size() < 28) text.append(28 - text.size(), ' ');
  return text;
}

void Logger::write(Level lvl, std::string_view message, const SourceLocation& loc, bool clip) {
  if (!enabled(lvl)) return;
  // After a signal a fatal entry is most likely the call it cut short
  // ("Interrupted system call"): the run's interruption entry says it all.
  if (lvl == Level::Fatal && util::interruptSignal() != 0) return;
  // Messages carry server texts; a 20 MB error page is not a log line.
  std::string clipped;
  if (clip && message.size() > util::kServerTextLimit) {
    clipped = util::clip(message);
    message = clipped;
  }
  if (!samplerFor(sparse_).allow(lvl, message)) return;
  std::string entry;
  entry.reserve(message.size() + 96);
  if (!sparse_) {
    entry += addColor(kTextColor, CustomTimeEncoder());
    entry += '\t';
    entry += addColor(levelColor(lvl), levelName(lvl));
    entry += '\t';
    entry += addColor(kTextColor, CustomShortCallerEncoder(loc.file, loc.line));
    entry += '\t';
  }
  entry += message;
  if (lvl >= Level::Error) {
    std::string trace = stackTrace();
    if (!trace.empty()) {
      entry += '\n';
      entry += trace;
    }
  }
  entry += '\n';
  writeGuarded(entry, true);
}

void Logger::exitFatal() { throw util::ExitRequest{1}; }

void initStartup() {
  const char* ws = std::getenv("GITHUB_WORKSPACE");
  gWithinGitHub = ws && *ws;
  gStarted = true;
  sparseLogger();
}

bool withinGitHub() {
  if (!gStarted) initStartup();
  return gWithinGitHub;
}

Logger& sparseLogger() {
  static Logger sparse(true);
  return sparse;
}

Logger& InitLogger() {
  static Logger main(false);
  return main;
}

void StartGitHubGroup(std::string_view title) {
  if (!withinGitHub()) return;
  OwnMarker own("##[group]");
  sparseLogger().Infof("##[group]%s", title);
}

void EndGitHubGroup() {
  if (!withinGitHub()) return;
  OwnMarker own("##[endgroup]");
  sparseLogger().Info("##[endgroup]");
}

void BlankLine() { sparseLogger().Info(""); }

bool writeStream(std::string_view text) { return writeGuarded(text); }

void writeCommands(std::string_view commands) {
  if (commands.empty()) return;
  // A command is read only at the start of a line: end one that an engine
  // stream left open.
  if (!streamGuard().atLineStart()) writeAll(streamGuard().filter("\n"));
  writeAll(commands);
  streamGuard().filter(commands.substr(commands.size() - 1));
  gLineOpen = commands.back() != '\n';
}

namespace {

// util reports through the main logger once this is linked in.
class LoggerSink final : public util::log::Sink {
 public:
  bool withinGitHub() override { return logging::withinGitHub(); }
  void writeCommands(std::string_view commands) override { logging::writeCommands(commands); }
  void warn(std::string_view message, const char* file, unsigned line) override {
    InitLogger().Warn(message, file, line);
  }
  [[noreturn]] void fatal(std::string_view message, const char* file, unsigned line) override {
    InitLogger().Fatal(message, file, line);
  }
};

[[maybe_unused]] const bool kSinkInstalled = [] {
  static LoggerSink sink;
  util::log::install(&sink);
  return true;
}();

}  // namespace

void setOutputFd(int fd) { gOutputFd = fd; }

void resetSamplingForTesting() {
  streamGuard() = {};
  gLineOpen = false;
  samplerFor(false).counters.clear();
  samplerFor(true).counters.clear();
  gStarted = false;
}

}  // namespace logging

// libbacktrace sets itself up by reading the debug information of every
// loaded object, system debug files (/usr/lib/debug) included: 0.1-0.2 s of
// an error entry, spent on libc's and the lazily opened libraries' frames,
// which a caller's stack does not need. The link (-Wl,--wrap) routes its
// call here; during that setup it is shown only the program, which comes
// first. Every other caller, the unwinder included, sees every object.
extern "C" int __real_dl_iterate_phdr(int (*callback)(dl_phdr_info*, size_t, void*), void* data);
extern "C" int __wrap_dl_iterate_phdr(int (*callback)(dl_phdr_info*, size_t, void*), void* data);
extern "C" int __wrap_dl_iterate_phdr(int (*callback)(dl_phdr_info*, size_t, void*), void* data) {
  if (!logging::gOnlyProgram) return __real_dl_iterate_phdr(callback, data);
  struct First {
    int (*callback)(dl_phdr_info*, size_t, void*);
    void* data;
  } first{callback, data};
  return __real_dl_iterate_phdr(
      [](dl_phdr_info* info, size_t size, void* p) {
        auto* f = static_cast<First*>(p);
        f->callback(info, size, f->data);
        return 1;
      },
      &first);
}
