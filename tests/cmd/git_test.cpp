// The git group run through the tree. The server address comes from Deps; a
// file:// one is refused by the clone itself, which shows the flags and
// variables were resolved and the injected address was the one used (the
// clone over HTTP is covered end to end).
#include <gtest/gtest.h>

#include "../support/test_support.hpp"
#include "cmd/command.hpp"
#include "cmd/deps.hpp"

namespace {

using testsupport::EnvGuard;
using testsupport::LogCapture;

TEST(GitClone, TokenAndRepositoryFromFlagsOrVariables) {
  testsupport::TempDir tmp;

  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> token, repository;
    int status;
    std::string logged;
  };
  std::string out = tmp.path() + "/out";
  Case cases[] = {
      {{"git", "clone", "-r", "acme/widget"},
       std::nullopt,
       std::nullopt,
       1,
       "Neither, -t, --token, nor GITHUB_TOKEN were set."},
      {{"git", "clone", "-t", "tok"},
       std::nullopt,
       std::nullopt,
       1,
       "Neither -r, --repo, not GITHUB_REPOSITORY were set."},
      {{"git", "clone", "-o", out},
       "tok",
       "acme/widget",
       1,
       "Could not clone repository - fatal: transport 'file' not allowed"},
      {{"git", "clone", "-t", "tok", "-r", "acme/widget", "-o", out},
       std::nullopt,
       std::nullopt,
       1,
       "Could not clone repository - fatal: transport 'file' not allowed"},
  };
  for (const auto& c : cases) {
    EnvGuard env{{"GITHUB_TOKEN", c.token}, {"GITHUB_REPOSITORY", c.repository}};
    cmd::Deps deps = cmd::Deps::fromEnvironment();
    deps.endpoints.githubServer = "file://" + tmp.path();
    auto root = cmd::buildTree(deps);
    LogCapture log;
    EXPECT_EQ(cmd::ExecuteTree(*root, c.args), c.status) << c.args.back();
    EXPECT_TRUE(log.contains(c.logged)) << log.text();
  }
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
