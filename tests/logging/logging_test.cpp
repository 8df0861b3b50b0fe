/*
 * Checks the exact bytes the loggers write: entry layout, caller and stack details, sampling,
 * cutting of long messages and the handling of GitHub workflow commands. The fixture points the
 * logging output at a temporary file, and a test logs, reads the whole file back and compares.
 * Output descriptor, sampling counts and the GITHUB_WORKSPACE variable are shared by the process,
 * so the fixture resets them around each of its tests.
 */
#include "logging/logging.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../support/test_support.hpp"
#include "re2/re2.h"

namespace {

// Captures what the loggers write, entry by entry, into a temporary file.
class LogCapture : public ::testing::Test {
 protected:
  // Sampling counts are cleared because messages logged by an earlier test would otherwise count
  // towards this one's first hundred.
  void SetUp() override {
    file_ = std::tmpfile();
    logging::setOutputFd(fileno(file_));
    logging::resetSamplingForTesting();
  }
  // Output goes back to standard error before the file is closed, so a later entry cannot be
  // written to a closed descriptor.
  void TearDown() override {
    logging::setOutputFd(2);
    std::fclose(file_);
    unsetenv("GITHUB_WORKSPACE");
    logging::resetSamplingForTesting();
  }
  // Reads from the start each time, so a second call returns the earlier text again along with the
  // new. Reading to the end also leaves the file position where the next entry belongs.
  std::string output() {
    std::fflush(file_);
    std::string out;
    std::rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    return out;
  }
  std::FILE* file_ = nullptr;
};

// The label is the last directory, the file name and the line. "dirr/file_name.cpp:1234567" has 26
// characters and gets two spaces; the "environment" one has 36 and stays whole, which pushes its
// column out of line but loses nothing.
TEST(CallerEncoder, PadsToTwentyEightNeverCuts) {
  struct Case {
    const char* file;
    unsigned line;
    const char* want;
  };
  Case cases[] = {
      {"/src/tarnwick/dirr/file_name.cpp", 1234567, "dirr/file_name.cpp:1234567  "},  // 26 characters
      {"/x/cmd/root.cpp", 7, "cmd/root.cpp:7              "},
      {"/x/environment/interrogate_long.cpp", 120, "environment/interrogate_long.cpp:120"},
      {"main.cpp", 3, "main.cpp:3                  "},
  };
  for (const auto& c : cases) EXPECT_EQ(logging::CustomShortCallerEncoder(c.file, c.line), c.want);
}

TEST(Color, WrapsInEscapeSequences) { EXPECT_EQ(logging::addColor(90, "x"), "\x1b[90mx\x1b[0m"); }

TEST_F(LogCapture, MainEntryLayout) {
  auto& log = logging::InitLogger();
  log.Infof("Pushing '%s'", "acme/widget:latest");
  log.Warn("careful");
  log.Debug("never shown");
  std::string out = output();
  // The match covers the whole output, so it also proves that the Debug call wrote nothing. The
  // caller column is 28 characters wide and the time 12, as in 12:34:56.789.
  RE2 entry(
      "\\x1b\\[90m\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\x1b\\[0m\\t\\x1b\\[34minfo\\x1b\\[0m\\t"
      "\\x1b\\[90mlogging/logging_test\\.cpp:\\d+ *\\x1b\\[0m\\tPushing 'acme/widget:latest'\\n"
      "\\x1b\\[90m[0-9:.]{12}\\x1b\\[0m\\t\\x1b\\[33mwarn\\x1b\\[0m\\t\\x1b\\[90m[^\\x1b]{28}\\x1b\\[0m\\tcareful\\n");
  EXPECT_TRUE(RE2::FullMatch(out, entry)) << out;
}

TEST_F(LogCapture, ErrorEntriesCarryTheCallersStack) {
  logging::InitLogger().Errorf("Could not push image - %s", "denied");
  std::string out = output();
  auto firstBreak = out.find('\n');
  ASSERT_NE(firstBreak, std::string::npos);
  EXPECT_NE(out.find("\x1b[31merror\x1b[0m"), std::string::npos);
  EXPECT_EQ(out.substr(firstBreak - 6, 6), "denied");
  // Innermost frame first: the test body itself, with its file and line.
  std::string trace = out.substr(firstBreak + 1);
  EXPECT_NE(trace.find("ErrorEntriesCarryTheCallersStack"), std::string::npos) << trace;
  EXPECT_NE(trace.find("\n\t"), std::string::npos);
  EXPECT_NE(trace.find("tests/logging/logging_test.cpp:"), std::string::npos) << trace;
  // The logger's own frames must be left out. The path of this test has "tests/logging/" in it, so
  // it does not trip the check.
  EXPECT_EQ(trace.find("src/logging/"), std::string::npos) << trace;
  // Only the program's own frames: reading every loaded library's debug
  // information cost more than the rest of a failing run.
  EXPECT_EQ(trace.find("__libc_start"), std::string::npos) << trace;
  EXPECT_EQ(out.back(), '\n');
}

TEST_F(LogCapture, SamplingAfterHundredKeepsEveryHundredth) {
  auto& log = logging::InitLogger();
  for (int i = 0; i < 250; ++i) log.Info("same");
  for (int i = 0; i < 150; ++i) log.Info("other");
  for (int i = 0; i < 3; ++i) log.Warn("same");  // another level counts on its own
  std::string out = output();
  // Needles include the tab before the message and the line end after it, so only whole messages
  // are counted.
  auto count = [&](const std::string& needle) {
    size_t n = 0;
    for (size_t p = out.find(needle); p != std::string::npos; p = out.find(needle, p + 1)) ++n;
    return n;
  };
  // Of 250 equal entries the first 100 are kept and then the 200th, which makes 101. The 3
  // warnings have the same text but a count of their own, so all of them appear. The 150 "other"
  // entries stop short of their 200th and leave 100.
  EXPECT_EQ(count("\tsame\n"), 101u + 3u);
  EXPECT_EQ(count("\tother\n"), 100u);
}

TEST_F(LogCapture, GroupsOnlyWithinGitHubBlankLineAlways) {
  logging::StartGitHubGroup("Build x");
  logging::EndGitHubGroup();
  logging::BlankLine();
  EXPECT_EQ(output(), "\n");

  setenv("GITHUB_WORKSPACE", "/w", 1);
  logging::resetSamplingForTesting();
  logging::StartGitHubGroup("Build x");
  logging::EndGitHubGroup();
  // The leading line end is still the one from BlankLine above, since the file was not emptied in
  // between.
  EXPECT_EQ(output(), "\n##[group]Build x\n##[endgroup]\n");
}

TEST_F(LogCapture, NoLineOfOutsideTextReadsAsAWorkflowCommand) {
  // Writes the same entries in both modes, so any difference between the two outputs comes from
  // the GitHub handling alone.
  auto write = [](bool github) {
    setenv("GITHUB_WORKSPACE", github ? "/w" : "", 1);
    logging::resetSamplingForTesting();
    logging::StartGitHubGroup("Push ::x");
    logging::InitLogger().Warnf("Returned error: %s", "Bad credentials\n::stop-commands::tok\r::error::x");
    logging::sparseLogger().Info("::warning::from a server");
    // Ends in a lone colon, and the next call starts with another. Only a writer that remembers
    // where in the line it stopped can see that together they begin a command.
    logging::writeStream("Step 1/2 : RUN echo\n::add-mask::x\n ::debug::y\n:");
    logging::writeStream(":set-output name=a::b\nno line end");
    logging::writeCommands("::add-mask::s3cr3t\n");
    logging::InitLogger().Warnf("Key %s", "k ##[stop-commands]t");
    logging::writeStream("#5 0.2 ##[set-output name=x;]v\n");
    logging::StartGitHubGroup("Tag ##[y]");
    logging::EndGitHubGroup();
  };
  write(false);
  std::string plain = output();
  EXPECT_NE(plain.find("\n::stop-commands::tok\r::error::x\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("\n::set-output name=a::b\nno line end"), std::string::npos) << plain;

  // Both steps are needed: truncating alone would leave the file position past the new end, and
  // the next write would put a run of zero bytes before it.
  std::rewind(file_);
  ASSERT_EQ(ftruncate(fileno(file_), 0), 0);
  write(true);
  std::string out = output();
  // The "::" in this title stays as it is because it is not at the start of a line.
  EXPECT_EQ(out.rfind("##[group]Push ::x\n", 0), 0u) << out;
  EXPECT_NE(out.find("Returned error: Bad credentials\n: :stop-commands::tok\r: :error::x\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("\n: :warning::from a server\n"), std::string::npos) << out;
  // A stream split right between the two colons is still caught.
  EXPECT_NE(out.find("RUN echo\n: :add-mask::x\n : :debug::y\n: :set-output name=a::b\n"), std::string::npos) << out;
  // Our own commands and group markers are left as they are; a command starts its own line.
  EXPECT_NE(out.find("no line end\n::add-mask::s3cr3t\n"), std::string::npos) << out;
  // The older "##[" form is defused anywhere in a line, our own group markers aside.
  EXPECT_NE(out.find("Key k ## [stop-commands]t\n"), std::string::npos) << out;
  EXPECT_NE(out.find("#5 0.2 ## [set-output name=x;]v\n##[group]Tag ## [y]\n##[endgroup]\n"), std::string::npos) << out;
  size_t markers = 0;
  for (size_t at = out.find("##["); at != std::string::npos; at = out.find("##[", at + 1)) {
    ++markers;
    EXPECT_TRUE(at == 0 || out[at - 1] == '\n') << out.substr(at);
    std::string_view rest = std::string_view(out).substr(at);
    EXPECT_TRUE(rest.starts_with("##[group]") || rest.starts_with("##[endgroup]\n")) << rest;
  }
  // Two groups are opened and one is closed, which makes three genuine markers; a fourth would be
  // outside text that got through.
  EXPECT_EQ(markers, 3u) << out;
  // Looks at what follows each line end, so the first line is left to the check above. The mask
  // command is the one line allowed to start with "::".
  for (size_t at = out.find('\n'); at != std::string::npos; at = out.find('\n', at + 1)) {
    std::string_view line = std::string_view(out).substr(at + 1);
    if (line.rfind("::add-mask::s3cr3t", 0) == 0) continue;
    EXPECT_NE(line.substr(0, 2), "::") << line;
  }
}

TEST_F(LogCapture, AnEntryAfterAStreamCutMidLineStartsALineOfItsOwn) {
  for (bool github : {false, true}) {
    SCOPED_TRACE(github);
    std::rewind(file_);
    ASSERT_EQ(ftruncate(fileno(file_), 0), 0);
    setenv("GITHUB_WORKSPACE", github ? "/w" : "", 1);
    logging::resetSamplingForTesting();
    logging::writeStream("Step 2/4 : RUN sleep 120");
    logging::InitLogger().Warn("Interrupted");
    logging::writeStream("done\n");
    logging::InitLogger().Warn("Again");
    std::string out = output();
    // The entry has to supply the missing line end itself. "done" brings its own, so the entry
    // after it must not add another, and the check for a double line end catches that.
    EXPECT_TRUE(RE2::PartialMatch(out, R"(^Step 2/4 : RUN sleep 120\n\S+\t\S+warn\S*\t.*\tInterrupted\ndone\n\S+\t)"))
        << out;
    EXPECT_EQ(out.find("\n\n"), std::string::npos) << out;
  }
}

TEST_F(LogCapture, LongMessagesAreCutWithANote) {
  std::string page(20 * 1024 * 1024, 'x');
  logging::InitLogger().Errorf("Could not read from Vault - %s", page);
  std::string out = output();
  std::string head = "Could not read from Vault - ";
  size_t at = out.find(head);
  ASSERT_NE(at, std::string::npos);
  // The message is cut after 4096 bytes, with the fixed text counted in. That text is 28 bytes and
  // the page 20971520, so the note reports 20967452 more.
  std::string note = "\u2026 (" + std::to_string(head.size() + page.size() - 4096) + " more bytes)\n";
  EXPECT_EQ(out.substr(at + 4096, note.size()), note);
  EXPECT_LT(out.size(), 8192u);  // the stack trace follows
}

TEST_F(LogCapture, EmptyWorkspaceIsNotGitHub) {
  // Set but empty must count the same as not set.
  setenv("GITHUB_WORKSPACE", "", 1);
  logging::resetSamplingForTesting();
  EXPECT_FALSE(logging::withinGitHub());
}

TEST(Fatal, WritesThenUnwindsWithStatusOne) {
  bool after = false;
  EXPECT_EXIT_REQUEST(
      {
        logging::InitLogger().Fatalf("Could not find HEAD - %s", "reference 'refs/heads/main' not found");
        after = true;
      },
      1, "fatal.*Could not find HEAD - reference 'refs/heads/main' not found.*Fatal_WritesThenUnwinds");
  EXPECT_FALSE(after) << "nothing after a fatal entry runs";
}

}  // namespace
