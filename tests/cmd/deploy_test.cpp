// The deploy group run through the tree: the scripts written for a branch,
// the branches that get none, and a GitHub that cannot answer.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "../http/test_server.hpp"
#include "../support/test_support.hpp"
#include "cmd/command.hpp"
#include "cmd/deps.hpp"

namespace {

using testing_http::Server;
using testsupport::EnvGuard;
using testsupport::LogCapture;

// Each test works in its own temporary directory, which is also the current one, so scripts the
// commands write land there. REPO, AUTHOR and COMMIT are fixed and the branch variables cleared; a
// test adds its own BRANCH on top with a further EnvGuard.
class DeployCommand : public ::testing::Test {
 protected:
  DeployCommand()
      : cwd_(tmp_.path()),
        env_({{"REPO", "acme/app"},
              {"GITHUB_REPOSITORY", std::nullopt},
              {"BRANCH", std::nullopt},
              {"GITHUB_REF", std::nullopt},
              {"GITHUB_HEAD_REF", std::nullopt},
              {"TAG", std::nullopt},
              {"PRNO", std::nullopt},
              {"AUTHOR", "jane"},
              {"COMMIT", std::string(40, '0')},
              {"GITHUB_ACTIONS", std::nullopt},
              {"GITHUB_OUTPUT", tmp_.path() + "/output"}}) {}

  // Deps are made anew on each call, so guards set up just before it take effect. deps is declared
  // ahead of root and is thus destroyed after it, which the tree needs if it keeps the reference.
  int run(const std::vector<std::string>& args) {
    cmd::Deps deps = cmd::Deps::fromEnvironment();
    auto root = cmd::buildTree(deps);
    return cmd::ExecuteTree(*root, args);
  }

  // The mask drops the file type bits and keeps the permission bits. For a path that does not
  // exist the zeroed struct gives 0, which cannot equal the expected mode under an ordinary umask.
  static mode_t mode(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
  }
  // POSIX umask() can only report the mask by replacing it, so it is set to 0 and put back at
  // once. The mask belongs to the whole process: a file created by another thread in between would
  // get wider permissions.
  static mode_t umaskNow() {
    mode_t m = umask(0);
    umask(m);
    return m;
  }

  // The order matters: cwd_ and env_ are initialised from tmp_, and on destruction they are undone
  // before the directory goes away.
  testsupport::TempDir tmp_;
  testsupport::CwdGuard cwd_;
  EnvGuard env_;
};

TEST_F(DeployCommand, TeardownScriptForAJiraBranchOnly) {
  struct Case {
    std::string branch;
    std::string script;  // "" for none
    std::string logged;
  };
  // The pattern here is not anchored, so "feat/ABCD-123" passes it and is stopped only by the
  // namespace check, because a slash cannot be part of a Kubernetes name. Getting no script is not
  // a failure: the status is 0 in all three cases.
  const Case cases[] = {
      {"ABCD-123", "#!/bin/bash\nkubectl delete namespace abcd-123 || true\n",
       "Creating namespace-teardown.sh file and writing script to it"},
      {"feature-x", "",
       "Branch 'feature-x' did not match required regex '[A-Z]{4,}\\-[0-9]{3,}'. Not creating a teardown script"},
      // The key is found inside, but the whole name is no namespace name.
      {"feat/ABCD-123", "",
       "Branch 'feat/ABCD-123' does not give a valid Kubernetes namespace name ('feat/abcd-123'). Not creating a "
       "teardown script"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.branch);
    // The cases share one directory. Without these removals the script and step output from the
    // "ABCD-123" case would still be there when the next case checks that neither exists.
    std::filesystem::remove(tmp_ / "namespace-teardown.sh");
    std::filesystem::remove(tmp_ / "output");
    EnvGuard branch{{"BRANCH", c.branch}};
    LogCapture log;
    EXPECT_EQ(run({"deploy", "generateTeardownCode"}), 0);
    EXPECT_TRUE(log.contains(c.logged)) << log.text();
    if (c.script.empty()) {
      EXPECT_FALSE(std::filesystem::exists(tmp_ / "namespace-teardown.sh"));
      EXPECT_FALSE(std::filesystem::exists(tmp_ / "output"));
      continue;
    }
    EXPECT_EQ(testsupport::readFile(tmp_ / "namespace-teardown.sh"), c.script);
    // The mode depends on the umask the test runs under: 022 leaves 0755, while 077 leaves 0700.
    EXPECT_EQ(mode(tmp_ / "namespace-teardown.sh"), 0755 & ~umaskNow());
    EXPECT_EQ(testsupport::readFile(tmp_ / "output"), "script=" + (tmp_ / "namespace-teardown.sh") + "\n");
  }
}

TEST_F(DeployCommand, DeploymentScriptFromTheOpenPullRequests) {
  const std::string a(40, 'a'), b(40, 'b');
  // The answers are listed in the order the command is expected to ask, so a request added,
  // dropped or moved in the command needs the same change here. The widget has the branch with a
  // pull request and gets commit a; tolvar lacks the branch and falls back to the latest commit on
  // master, b.
  Server github({
      Server::json(200, R"({"full_name": "acme/widget", "name": "widget"})"),
      Server::json(200, R"({"full_name": "acme/tolvar", "name": "tolvar"})"),
      Server::json(200, R"({"name": "ABCD-123"})"),             // widget: the branch
      Server::json(200, R"([{"number": 4, "url": "u4"}])"),     // widget: its pull request
      Server::json(200, R"([{"sha": ")" + a + R"("}])"),        // widget: latest commit
      Server::json(200, R"({"type": "file"})"),                 // widget: Dockerfile
      Server::json(404, R"({"message": "Not Found"})"),         // widget: docs/Dockerfile
      Server::json(404, R"({"message": "Branch not found"})"),  // tolvar: no branch
      Server::json(200, R"([{"sha": ")" + b + R"("}])"),        // tolvar: master's commit
      Server::json(404, R"({"message": "Not Found"})"),
      Server::json(404, R"({"message": "Not Found"})"),
  });
  EnvGuard env{{"GITHUB_API_URL", github.url("")}, {"BRANCH", "ABCD-123"}};
  LogCapture log;
  ASSERT_EQ(run({"deploy", "generateDeploymentCode", "-t", "gh-token", "-r", "acme/widget,acme/tolvar"}), 0)
      << log.text();
  EXPECT_EQ(testsupport::readFile(tmp_ / "kustomize-generate.sh"),
            "#!/bin/bash\n"
            "JIRA_KEY='abcd-123'\n"
            "kustomize edit add configmap deploy-config --from-literal JIRA_KEY=\"$JIRA_KEY\"\n"
            "kustomize edit set image 'morvane/widget=:" +
                a +
                "'\n"
                "kustomize edit set image 'morvane/tolvar-gpu=:" +
                b +
                "'\n"
                "kustomize edit set namespace $JIRA_KEY\n"
                "kustomize build . -o app-k8s.yaml\n");
  EXPECT_EQ(mode(tmp_ / "kustomize-generate.sh"), 0755 & ~umaskNow());
  EXPECT_EQ(testsupport::readFile(tmp_ / "output"), "script=" + (tmp_ / "kustomize-generate.sh") + "\n");
  auto seen = github.seen();
  // Eleven requests are two repository lookups, five for widget (branch, pull requests, commit,
  // two Dockerfile paths) and four for tolvar, which has no pull request query because its branch
  // was not found.
  ASSERT_EQ(seen.size(), 11u);
  // Cutting the head at the first carriage return leaves just the request line.
  EXPECT_EQ(seen[0].head.substr(0, seen[0].head.find('\r')), "GET /repos/acme/widget HTTP/1.1");
  EXPECT_NE(seen[0].head.find("Bearer gh-token"), std::string::npos);
}

TEST_F(DeployCommand, DeploymentScriptRefusals) {
  // One server serves all the cases and holds a single answer, a 401, which only the last case is
  // meant to use up.
  Server github({Server::json(401, R"({"message": "Bad credentials"})")});
  EnvGuard api{{"GITHUB_API_URL", github.url("")}};
  struct Case {
    std::vector<std::string> flags;
    std::string branch;
    int status;
    std::string logged;
    size_t asked;  // requests GitHub saw so far
  };
  // The request counts are running totals over the shared server, so the rows depend on their
  // order. An empty repository filter is an error, whereas a branch that does not match ends with
  // 0; both are settled before GitHub is asked. The 401 on the first default repository stops the
  // run, hence one request and not one per repository.
  const Case cases[] = {
      {{"--repositories", ""}, "ABCD-123", 1, "No repository filter was found, will not generate a script.", 0},
      {{},
       "feature-x",
       0,
       "Branch 'feature-x' did not match required regex '^[A-Z]{4,}\\-[0-9]{3,}$'. Not creating a test environment",
       0},
      // The default list, when GitHub cannot answer: no script at all.
      {{}, "ABCD-123", 1, "Could not look up repository morvane/ostrel - GET ", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    EnvGuard branch{{"BRANCH", c.branch}};
    std::vector<std::string> args{"deploy", "generateDeploymentCode", "-t", "gh-token"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    LogCapture log;
    EXPECT_EQ(run(args), c.status);
    EXPECT_TRUE(log.contains(c.logged)) << log.text();
    EXPECT_FALSE(std::filesystem::exists(tmp_ / "kustomize-generate.sh"));
    EXPECT_EQ(github.seen().size(), c.asked);
  }
}

}  // namespace
