/*
 * Checks what happens to temporary files when a signal arrives during a write. The handlers, the
 * list of registered files and the pending flag belong to the whole process, and the last signal
 * is meant to kill it, so each scenario runs in the child of a death test. The child checks its
 * own state between signals and reaches the fatal one only if all was well; the parent checks
 * which signal ended it, that it printed nothing, and what is left in the directory.
 */
#include "util/interrupt.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "../support/test_support.hpp"
#include "util/files.hpp"

namespace {

using testsupport::TempDir;

// symlink_status doesn't follow links, so a dangling link still counts as present.
bool exists(const std::string& p) { return std::filesystem::exists(std::filesystem::symlink_status(p)); }

// Relies on ".tmp" being part of the names AtomicFile gives its temporary files. An empty result
// means there are none.
std::string temporaries(const std::string& dir) {
  std::string names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n.find(".tmp") != std::string::npos) names += n + " ";
  }
  return names;
}

// Runs in the death test's child: returns normally (a failure of the death
// test) with the reason on stderr when something is wrong, and is otherwise
// ended by the second signal.
void signalScenario(const std::string& dir) {
  // Either effect fails the test: the text on stderr no longer matches "^$", and the early return
  // means that no signal ends the child.
  auto fail = [](const char* why) { std::fprintf(stderr, "FAILED: %s\n", why); };
  util::installSignalHandlers();
  std::string kept = dir + "/kept", gone = dir + "/gone";
  testsupport::writeFile(kept, "k");
  testsupport::writeFile(gone, "g");
  util::registerTempFile(kept);
  util::registerTempFile(gone);
  util::unregisterTempFile(kept);

  {
    // The block ends the AtomicFile's life before the notes are read. raise returns only after the
    // handler has run, so the checks after it see the finished clean-up while the object is still
    // open.
    util::AtomicFile f(dir + "/secrets.env", 0600);
    if (!f.open() || !f.write("TOKEN=abc\n")) return fail("atomic file");
    if (temporaries(dir).empty()) return fail("no temporary file while writing");
    ::raise(SIGTERM);
    if (exists(gone)) return fail("registered file still there");
    if (!exists(kept)) return fail("unregistered file removed");
    if (!temporaries(dir).empty()) return fail("temporary file of the atomic file still there");
    if (util::interruptSignal() != SIGTERM || !util::interruptPending()) return fail("flag not raised");
    try {
      util::throwIfInterrupted("the test");
      return fail("no Interrupted thrown");
    } catch (const util::Interrupted& e) {
      if (e.signal != SIGTERM || e.what != "the test") return fail("wrong Interrupted");
    }
    // Throwing uses up the pending state, so code that runs during unwinding can ask again without
    // a second exception.
    if (util::interruptPending()) return fail("still pending while unwinding");
  }
  auto notes = util::cleanupNotes();
  if (notes.size() != 1 || notes[0].find("temporary file ") != 0) return fail("clean-up not noted");
  if (exists(dir + "/secrets.env")) return fail("uncommitted file appeared");
  // A second signal while cleaning up ends the process with its default action.
  ::raise(SIGINT);
  fail("survived the second signal");
}

// The fast style forks at the EXPECT_EXIT line, so parent and child share one directory. The
// threadsafe style would run the test again from its top and make another one.
TEST(Interrupt, HandlerRemovesRegisteredFilesAndASecondSignalEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must see this TempDir
  TempDir d;
  EXPECT_EXIT(signalScenario(d.path()), ::testing::KilledBySignal(SIGINT), "^$");
  EXPECT_TRUE(temporaries(d.path()).empty());
}

TEST(Interrupt, CommittedFileIsNoLongerRemoved) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must see this TempDir
  TempDir d;
  EXPECT_EXIT(
      {
        util::installSignalHandlers();
        std::string path = d / "out";
        util::AtomicFile f(path, 0600);
        if (f.open() && f.write("v") && f.commit()) {
          ::raise(SIGHUP);
          // The second signal is raised only if the committed file survived the first; otherwise
          // the child ends without the expected signal.
          if (testsupport::readFile(path) == "v" && util::interruptSignal() == SIGHUP) ::raise(SIGHUP);
        }
      },
      ::testing::KilledBySignal(SIGHUP), "^$");
  // Read by the parent, so it also covers the time after the fatal signal.
  EXPECT_EQ(testsupport::readFile(d / "out"), "v");
}

}  // namespace
