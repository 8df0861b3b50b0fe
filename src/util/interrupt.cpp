#include "util/interrupt.hpp"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "util/files.hpp"

namespace util {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Slot states: free, being filled, live (the handler may unlink it), and held
// by the handler while it unlinks (the owner waits before reusing the slot).
enum : int { kFree = 0, kFilling = 1, kLive = 2, kUnlinking = 3 };

struct Slot {
  std::atomic<int> state;
  char path[PATH_MAX];
};

// Zero-filled at compile time, so the table lives in .bss: a run that never
// registers a file never touches its 256 KiB (a constructor filling it would
// fault in every page at start).
constexpr int kSlots = 64;
static_assert(kFree == 0);
constinit Slot gSlots[kSlots]{};

std::atomic<int> gSignal{0};
std::atomic<bool> gUnwinding{false};

std::mutex gNotesMutex;
std::vector<std::string>& notes() {
  static std::vector<std::string> n;
  return n;
}

void onSignal(int sig) {
  int savedErrno = errno;
  removeRegisteredTempFiles();
  int expected = 0;
  if (!gSignal.compare_exchange_strong(expected, sig)) {
    // A second signal: the clean-up takes too long or hangs. The signal is
    // blocked while this runs, so it is delivered with the default action
    // right after the return.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
  }
  errno = savedErrno;
}

}  // namespace

void installSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  for (int s : kSignals) sigaddset(&sa.sa_mask, s);
  // No SA_RESTART: a blocking wait returns EINTR and looks at the flag.
  sa.sa_flags = 0;
  for (int s : kSignals) ::sigaction(s, &sa, nullptr);
}

int interruptSignal() { return gSignal.load(); }

bool interruptPending() { return gSignal.load() != 0 && !gUnwinding.load(); }

void throwIfInterrupted(const std::string& what) {
  if (!interruptPending()) return;
  gUnwinding.store(true);
  throw Interrupted{gSignal.load(), what};
}

void noteCleanup(std::string what) {
  std::lock_guard<std::mutex> lock(gNotesMutex);
  notes().push_back(std::move(what));
}

std::vector<std::string> cleanupNotes() {
  std::lock_guard<std::mutex> lock(gNotesMutex);
  return notes();
}

void registerTempFile(const std::string& path) {
  std::string abs = absolutePath(path);
  if (abs.size() >= PATH_MAX) return;
  for (auto& slot : gSlots) {
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(slot.path, abs.c_str(), abs.size() + 1);
    slot.state.store(kLive);
    return;
  }
}

void unregisterTempFile(const std::string& path) {
  std::string abs = absolutePath(path);
  for (auto& slot : gSlots) {
    for (;;) {
      int st = slot.state.load();
      if (st == kUnlinking) {
        // The handler runs on another thread; it never waits, so this is short.
        ::usleep(100);
        continue;
      }
      if (st != kLive || std::strcmp(slot.path, abs.c_str()) != 0) break;
      int expected = kLive;
      if (slot.state.compare_exchange_strong(expected, kFree)) return;
    }
  }
}

void removeRegisteredTempFiles() {
  for (auto& slot : gSlots) {
    int expected = kLive;
    if (!slot.state.compare_exchange_strong(expected, kUnlinking)) continue;
    ::unlink(slot.path);
    slot.state.store(kLive);
  }
}

DeferSignals::DeferSignals() {
  sigset_t block;
  sigemptyset(&block);
  for (int s : kSignals) sigaddset(&block, s);
  ::pthread_sigmask(SIG_BLOCK, &block, &saved_);
}

DeferSignals::~DeferSignals() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

const char* signalName(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

}  // namespace util
