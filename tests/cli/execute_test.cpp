/*
 * Tests what running a command line does: the exit status, the hooks that fire and their order,
 * the words the handler receives and the text on each stream. Execute writes to the process's real
 * stdout and stderr, so bothStreams points both at a temporary file while it runs. A Recorder
 * supplies hooks that note their calls. Dry runs serve as the reference for the text of real ones.
 */
#include "cli/execute.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include <gtest/gtest.h>

#include "../support/test_support.hpp"
#include "cli/help.hpp"
#include "test_tree.hpp"

namespace {

// What stdout and stderr receive, in the order it reaches them, while f runs.
template <typename F>
std::string bothStreams(F f) {
  // Text buffered earlier must go to the old streams, or it would show up in the capture.
  std::fflush(stdout);
  std::fflush(stderr);
  char tmpl[] = "/tmp/cli-streams-XXXXXX";
  int fd = mkstemp(tmpl);
  // The unlinked file lives on until fd is closed, so nothing stays behind in /tmp.
  unlink(tmpl);
  int savedOut = dup(1), savedErr = dup(2);
  // Both descriptors share one open file and thus one write offset, so the streams append in order
  // instead of overwriting each other.
  dup2(fd, 1);
  dup2(fd, 2);
  f();
  // Flush while the descriptors still point at the file; later the text would reach the restored
  // streams.
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);
  std::string text;
  char buf[4096];
  ssize_t n;
  // Reading by explicit offset starts at the beginning, although the shared offset stands at the
  // end.
  off_t off = 0;
  while ((n = pread(fd, buf, sizeof buf, off)) > 0) text.append(buf, size_t(n)), off += n;
  close(fd);
  return text;
}

struct Recorder {
  std::vector<std::string> events;
  // The hooks capture this, so the Recorder must outlive them.
  cli::Hooks hooks() {
    cli::Hooks h;
    h.configure = [this] { events.push_back("configure"); };
    h.starting = [this](const cli::Command& c) { events.push_back("starting " + c.path()); };
    return h;
  }
};

TEST(CliExecute, HooksRunInOrderAroundTheHandler) {
  // A token in the caller's environment would satisfy post's requirement and change the second
  // case.
  testsupport::EnvGuard env({{"CLI_TEST_TOKEN", std::nullopt}});
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> events;
    std::vector<std::string> ran;
  };
  // Status 7 is the handler's own return value, passed through; help post configures but starts no
  // command.
  const Case cases[] = {
      {{"image", "run", "img", "sh"}, 7, {"configure", "starting app image run"}, {"img", "sh"}},
      {{"post", "--body", "b"}, 1, {"configure"}, {}},  // configured, then the missing token stops it
      {{"help", "post"}, 0, {"configure"}, {}},
      {{"post", "--help"}, 0, {}, {}},
      {{"image"}, 0, {}, {}},
      {{"post", "--nope"}, 1, {}, {}},
      {{"nope"}, 1, {}, {}},
  };
  for (const auto& c : cases) {
    auto t = clitest::makeTree();
    Recorder r;
    int status = -1;
    bothStreams([&] { status = cli::Execute(*t->root, c.args, r.hooks()); });
    EXPECT_EQ(status, c.status) << c.args[0];
    EXPECT_EQ(r.events, c.events) << c.args[0];
    EXPECT_EQ(t->ran, c.ran) << c.args[0];
  }
}

TEST(CliExecute, DryRunsNeitherConfigureNorRun) {
  auto t = clitest::makeTree();
  auto p = cli::ExecuteDry(*t->root, {"image", "run", "img"});
  EXPECT_EQ(p.status, 0);
  EXPECT_TRUE(t->ran.empty());
  EXPECT_EQ(p.positional, (std::vector<std::string>{"img"}));
}

TEST(CliExecute, AnExceptionFromAHookLeavesExecute) {
  auto t = clitest::makeTree();
  cli::Hooks h;
  h.configure = [] { throw std::runtime_error("stop"); };
  EXPECT_THROW(cli::Execute(*t->root, {"image", "run", "img"}, h), std::runtime_error);
  EXPECT_TRUE(t->ran.empty());
}

TEST(CliExecute, WritesToTheStandardStreamsStdoutFirst) {
  testsupport::EnvGuard env({{"CLI_TEST_TOKEN", std::nullopt}});
  auto t = clitest::makeTree();
  std::string usage = cli::usageText(*t->root);
  // Written to stdout before stderr gets the usage.
  EXPECT_EQ(bothStreams([&] {
              cli::Execute(*t->root, {"help", "nope"}, {});
            }),
            "Unknown help topic [`nope`]\n" + usage);
  EXPECT_EQ(bothStreams([&] { cli::Execute(*t->root, {"nope"}, {}); }),
            "Error: unknown command \"nope\" for \"app\"\nRun 'app --help' for usage.\n"
            "unknown command \"nope\" for \"app\"\n");
  // Each stream gets what a dry run captures for it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"post", "-n", "x"}, std::vector<std::string>{"image", "--help"}}) {
    // The temporary tree is gone after this statement, so only the captured text of dry may be
    // used. In the post case x is no number: the error and usage go to stderr before the message
    // goes to stdout, hence err is joined before out.
    auto dry = cli::ExecuteDry(*clitest::makeTree()->root, args);
    auto fresh = clitest::makeTree();
    EXPECT_EQ(bothStreams([&] { cli::Execute(*fresh->root, args, {}); }), dry.err + dry.out) << args[0];
  }
}

}  // namespace
