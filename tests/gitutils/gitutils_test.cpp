// The repository queries against real repositories made with the git CLI.
#include <gtest/gtest.h>

#include "../support/test_support.hpp"
#include "gitutils/gitutils.hpp"

using testsupport::git;
using testsupport::LogCapture;
using testsupport::makeRepo;
using testsupport::TempDir;
using Names = std::vector<std::string>;

TEST(GitUtils, BranchCheckedOutReportsOnlyItself) {
  TempDir d;
  std::string hash = makeRepo(d.path());
  git(d.path(), "branch release");
  git(d.path(), "tag lightweight");
  git(d.path(), "tag -a -m annotated annotated");
  ASSERT_NE(gitutils::LoadRepo(d.path()), nullptr);
  EXPECT_EQ(gitutils::CurrentBranches(), Names{"main"});
  EXPECT_EQ(gitutils::CurrentTags(), Names{"lightweight"});
  EXPECT_EQ(gitutils::CurrentHash(), hash);
  EXPECT_EQ(gitutils::GetLatestAuthor(), "Jane Q. Doe");
  EXPECT_EQ(gitutils::RepositoryName(), "acme/widget");
}

TEST(GitUtils, DetachedHeadListsEveryMatchInOrder) {
  TempDir d;
  std::string hash = makeRepo(d.path());
  git(d.path(), "branch b");
  git(d.path(), "branch a");
  git(d.path(), "update-ref refs/remotes/origin/feature/login HEAD");
  git(d.path(), "update-ref refs/remotes/upstream/feature/login HEAD");
  git(d.path(), "symbolic-ref refs/remotes/origin/HEAD refs/remotes/origin/feature/login");
  git(d.path(), "checkout -q --detach HEAD");
  ASSERT_NE(gitutils::LoadRepo(d.path()), nullptr);
  EXPECT_EQ(gitutils::CurrentBranches(), (Names{"a", "b", "main"}));
  EXPECT_EQ(gitutils::MatchingRemoteBranches(), (Names{"feature/login", "feature/login"}));
  EXPECT_TRUE(gitutils::CurrentTags().empty());
  EXPECT_EQ(gitutils::CurrentHash(), hash);
}

TEST(GitUtils, PackedAndLooseReferencesTogether) {
  TempDir d;
  makeRepo(d.path());
  git(d.path(), "branch zeta");
  git(d.path(), "branch alpha");
  git(d.path(), "tag v1");
  git(d.path(), "pack-refs --all");
  // After packing, a loose ref moves "alpha" elsewhere: it no longer matches.
  testsupport::writeFile(d / "file.txt", "changed\n");
  git(d.path(), "commit -q -am second");
  git(d.path(), "update-ref refs/heads/alpha HEAD");
  git(d.path(), "checkout -q --detach HEAD~1");
  ASSERT_NE(gitutils::LoadRepo(d.path()), nullptr);
  EXPECT_EQ(gitutils::CurrentBranches(), (Names{"zeta"}));
  EXPECT_EQ(gitutils::CurrentTags(), Names{"v1"});
}

TEST(GitUtils, OpeningRules) {
  TempDir d;
  makeRepo(d / "repo");
  std::filesystem::create_directories(d / "repo/sub");
  {
    LogCapture cap;
    EXPECT_EQ(gitutils::LoadRepo(d / "repo/sub"), nullptr) << "parent directories are not searched";
    EXPECT_TRUE(cap.contains("Could not open repository - ")) << cap.text();
    EXPECT_TRUE(gitutils::CurrentBranches().empty());
    EXPECT_TRUE(gitutils::MatchingRemoteBranches().empty());
    EXPECT_EQ(gitutils::RepositoryName(), "");
    EXPECT_TRUE(cap.contains("No repository is currently checked out."));
  }
  git(d / "repo", "worktree add -q --detach " + testsupport::shellQuote(d / "wt"));
  ASSERT_NE(gitutils::LoadRepo(d / "wt"), nullptr) << "a .git file points to the repository";
  EXPECT_EQ(gitutils::CurrentBranches(), Names{"main"});
  EXPECT_EQ(gitutils::RepositoryName(), "acme/widget");

  git(d.path(), "clone -q --bare repo bare.git");
  ASSERT_NE(gitutils::LoadRepo(d / "bare.git"), nullptr);
  EXPECT_EQ(gitutils::CurrentBranches(), Names{"main"});
  EXPECT_EQ(gitutils::RepositoryName(), (d / "repo").substr(1)) << "the local path of the clone's origin";
}

TEST(GitUtils, RemotesAndTheirUrls) {
  TempDir d;
  makeRepo(d.path(), "");
  git(d.path(), "config remote.broken.url 'https://exa mple.com/x/y'");
  git(d.path(), "config --add remote.broken.url git@github.com:acme/second.git");
  ASSERT_NE(gitutils::LoadRepo(d.path()), nullptr);
  EXPECT_EQ(gitutils::RepositoryName(), "acme/second") << "a remote's URLs are tried in order";

  TempDir e;
  makeRepo(e.path(), "");
  git(e.path(), "config remote.origin.url 'https://exa mple.com/x/y'");
  ASSERT_NE(gitutils::LoadRepo(e.path()), nullptr);
  LogCapture cap;
  EXPECT_EQ(gitutils::RepositoryName(), "");
  EXPECT_TRUE(cap.contains("None of the remote URLs")) << cap.text();
}

TEST(GitUtils, HeadNamingAMissingCommit) {
  TempDir d;
  makeRepo(d.path());
  const std::string missing = "0123456789012345678901234567890123456789";
  testsupport::writeFile(d / ".git/refs/heads/main", missing + "\n");
  ASSERT_NE(gitutils::LoadRepo(d.path()), nullptr);
  LogCapture cap;
  EXPECT_EQ(gitutils::CurrentHash(), missing);
  EXPECT_EQ(gitutils::GetLatestAuthor(), "");
  EXPECT_TRUE(cap.contains("Could not find commit that HEAD points to - ")) << cap.text();
}

TEST(GitUtils, BrokenReferenceListingLeavesNoMatches) {
  TempDir d;
  makeRepo(d.path());
  git(d.path(), "tag v1");
  testsupport::writeFile(d / ".git/packed-refs", "this is not a packed ref\n");
  LogCapture cap;
  ASSERT_NE(gitutils::LoadRepo(d.path()), nullptr);
  EXPECT_TRUE(cap.contains("Could not get references from repository - packed-refs line 1 is malformed")) << cap.text();
  EXPECT_TRUE(gitutils::CurrentTags().empty());
  EXPECT_EQ(gitutils::CurrentBranches(), Names{"main"}) << "HEAD itself still names the branch";
}

using GitUtilsFatal = ::testing::Test;

TEST_F(GitUtilsFatal, FatalCases) {
  TempDir d;
  makeRepo(d / "noremote", "");
  EXPECT_EXIT_REQUEST(
      {
        gitutils::LoadRepo(d / "noremote");
        gitutils::RepositoryName();
      },
      1, "No remotes are configured for this repository");
  std::filesystem::create_directories(d / "empty");
  git(d / "empty", "init -q -b main");
  EXPECT_EXIT_REQUEST(gitutils::LoadRepo(d / "empty"), 1, "Could not find HEAD - ");
}

TEST_F(GitUtilsFatal, UnparsableConfiguration) {
  TempDir d;
  makeRepo(d.path());
  testsupport::writeFile(d / ".git/config", testsupport::readFile(d / ".git/config") + "[remote \"x\"\n");
  EXPECT_EXIT_REQUEST(gitutils::LoadRepo(d.path()), 1, "Could not open repository config - ");
}
