// The github group run through the tree against a GitHub API double: the API
// address from Deps, the group's token (flag or GITHUB_TOKEN) on every
// request, what each answer makes of the run, and the .release file.
#include <gtest/gtest.h>

#include "../support/fake_transport.hpp"
#include "../support/test_support.hpp"
#include "cmd/command.hpp"
#include "cmd/deps.hpp"

namespace {

using testsupport::auth;

using testsupport::Route;

// Runs three github commands as a user would type them and checks what they leave behind. A test
// fills a table of Case rows and hands each to run, which builds a new command tree over a fake
// transport loaded with the row's routes. Once the command ends, run compares exit status,
// recorded requests, log and .release file with the row. Requests are compared in order, and the
// token shows up in them as part of the auth text.
const std::string kApi = "https://api.github.test";
const std::string kRepo = kApi + "/repos/acme/widget";

// Rows are filled by position, so one that sets envToken must give release first, as the
// GITHUB_TOKEN row of Dispatch does with std::nullopt. An empty logged list leaves the log
// unchecked.
struct Case {
  std::string name;
  std::vector<std::string> args;
  std::vector<Route> routes;
  int status;
  std::vector<std::string> requests;  // "METHOD URL auth [body]", in order
  std::vector<std::string> logged;
  std::optional<std::string> release = std::nullopt;   // .release, nullopt for none
  std::optional<std::string> envToken = std::nullopt;  // GITHUB_TOKEN
};

// The checks are EXPECTs, so a row that fails still reports its other differences and the rows
// after it run. Locals are destroyed in reverse order, cwd before the directory it points into.
void run(const Case& c) {
  SCOPED_TRACE(c.name);
  testsupport::TempDir dir;
  testsupport::CwdGuard cwd(dir.path());
  // GitHub Actions sets GITHUB_ACTIONS and GITHUB_OUTPUT itself, and a token from the shell would
  // spoil the row that expects none. The guard has to come before fromEnvironment and the run.
  testsupport::EnvGuard env{
      {"GITHUB_TOKEN", c.envToken}, {"GITHUB_ACTIONS", std::nullopt}, {"GITHUB_OUTPUT", std::nullopt}};
  testsupport::SharedFake fake(c.routes);
  cmd::Deps deps = cmd::Deps::fromEnvironment();
  deps.endpoints.githubApi = kApi;
  deps.http = fake.factory();
  auto root = cmd::buildTree(deps);
  testsupport::LogCapture log;
  EXPECT_EQ(cmd::ExecuteTree(*root, c.args), c.status) << log.text();
  std::vector<std::string> sent;
  // A body is added only when there is one, so a GET ends after the auth text without a trailing
  // space.
  for (const auto& r : fake.fake->sent)
    sent.push_back(r.method + " " + r.url + " " + auth(r) + (r.body.empty() ? "" : " " + r.body));
  EXPECT_EQ(sent, c.requests);
  for (const auto& line : c.logged) EXPECT_TRUE(log.contains(line)) << line << "\n" << log.text();
  // A row without a release makes a claim too: the file must be absent, which shows that the 404
  // and 401 answers wrote nothing.
  if (c.release) {
    EXPECT_EQ(testsupport::readFile(dir / ".release"), *c.release);
  } else {
    EXPECT_FALSE(std::filesystem::exists(dir / ".release"));
  }
}

// Only 204 is success: a 200 ends with status 1 just as a 422 does. With no route the request is
// still recorded, whereas a repository without an owner leaves the record empty.
TEST(GitHubCommands, Dispatch) {
  const std::string post = "POST " + kRepo + "/dispatches Bearer tok {\"event_type\":\"deploy\"}";
  const Case cases[] = {
      {"204 is success",
       {"github", "dispatch", "-t", "tok", "-r", "acme/widget", "-e", "deploy"},
       {{"POST", kRepo + "/dispatches", 204, ""}},
       0,
       {post},
       {"Dispatch event successfully created."}},
      {"the token from GITHUB_TOKEN",
       {"github", "dispatch", "-r", "acme/widget", "-e", "deploy"},
       {{"POST", kRepo + "/dispatches", 204, ""}},
       0,
       {post},
       {},
       std::nullopt,
       "tok"},
      {"422 names the request and the status",
       {"github", "dispatch", "-t", "tok", "-r", "acme/widget", "-e", "deploy"},
       {{"POST", kRepo + "/dispatches", 422, R"({"message":"Validation Failed"})"}},
       1,
       {post},
       {"Could not create dispatch event: POST " + kRepo + "/dispatches: 422 Validation Failed. Status Code: 422"}},
      {"another 2xx is not what was asked",
       {"github", "dispatch", "-t", "tok", "-r", "acme/widget", "-e", "deploy"},
       {{"POST", kRepo + "/dispatches", 200, "{}"}},
       1,
       {post},
       {"Server returned unexpected status code: 200"}},
      {"no answer at all",
       {"github", "dispatch", "-t", "tok", "-r", "acme/widget", "-e", "deploy"},
       {},
       1,
       {post},
       {"Could not create dispatch event: no route for POST " + kRepo + "/dispatches. Status Code: none"}},
      {"a repository without owner is refused before any request",
       {"github", "dispatch", "-t", "tok", "-r", "widget", "-e", "deploy"},
       {},
       1,
       {},
       {"Invalid --repository 'widget': expected the form owner/repo"}},
  };
  for (const auto& c : cases) run(c);
}

TEST(GitHubCommands, LatestRelease) {
  // Basic auth under the user morvane, unlike the Bearer token the other two commands send.
  const std::string get = "GET " + kRepo + "/releases basic morvane:tok";
  // The order matters: v3 comes first but is a draft, so the default run passes over it and takes
  // v2.0rc1; --skip-prereleases passes over that as well and ends at v1.9.
  const std::string list =
      R"([{"tag_name":"v3","draft":true},{"tag_name":"v2.0rc1","prerelease":true},{"tag_name":"v1.9"}])";
  const Case cases[] = {
      {"the first published release, pre-releases included",
       {"github", "latestRelease", "-t", "tok", "acme/widget"},
       {{"GET", kRepo + "/releases", 200, list}},
       0,
       {get},
       {"The most recent release of acme/widget is 'v2.0rc1'", "Successfully wrote latest release to .release"},
       "v2.0rc1"},
      {"--skip-prereleases",
       {"github", "latestRelease", "--skip-prereleases", "acme/widget"},
       {{"GET", kRepo + "/releases", 200, list}},
       0,
       {get},
       {},
       "v1.9",
       "tok"},
      {"404 writes nothing and is no failure",
       {"github", "latestRelease", "-t", "tok", "acme/widget"},
       {{"GET", kRepo + "/releases", 404, R"({"message":"Not Found"})"}},
       0,
       {get},
       {"Could not find release information for 'acme/widget'"}},
      {"another failure ends the run",
       {"github", "latestRelease", "-t", "tok", "acme/widget"},
       {{"GET", kRepo + "/releases", 401, R"({"message":"Bad credentials"})"}},
       1,
       {get},
       {"Could not get the most recent release - GET " + kRepo + "/releases: 401 Bad credentials"}},
      {"no repository",
       {"github", "latestRelease", "-t", "tok"},
       {},
       1,
       {},
       {"No repository given: expected owner/repo, or the name of a morvane repository"}},
  };
  for (const auto& c : cases) run(c);
}

TEST(GitHubCommands, CommentPullRequest) {
  // The head filter joins the owner from --repository and the branch with an escaped colon:
  // acme/widget and feature give acme%3Afeature. No row names a base, so master is filled in by
  // the command.
  const std::string pulls = kRepo + "/pulls?state=open&head=acme%3Afeature&base=master";
  const std::string comments = kRepo + "/issues/7/comments";
  // url and html_url differ, so the expected "Successfully posted at u" shows which of them is
  // logged.
  const std::string created = R"({"id":11,"url":"u","html_url":"https://github.test/acme/widget/pull/7#c11"})";
  // The exit status tells the failures apart: 3 when the branch has no open pull request, 2
  // without a token, 1 when neither --branch nor --pull-id is given.
  const Case cases[] = {
      {"the open pull request of the branch gets the comment",
       {"github", "commentPullRequest", "-t", "tok", "--repository", "acme/widget", "--branch", "feature", "--body",
        "hi"},
       {{"GET", pulls, 200, R"([{"number":7,"url":"pr-url"}])"}, {"POST", comments, 201, created}},
       0,
       {"GET " + pulls + " Bearer tok", "POST " + comments + " Bearer tok {\"body\":\"hi\"}"},
       {"Successfully posted at u"}},
      {"--pull-id skips the lookup",
       {"github", "commentPullRequest", "--repository", "acme/widget", "--pull-id", "7", "--body", "hi"},
       {{"POST", comments, 201, created}},
       0,
       {"POST " + comments + " Bearer env {\"body\":\"hi\"}"},
       {},
       std::nullopt,
       "env"},
      {"no open pull request",
       {"github", "commentPullRequest", "-t", "tok", "--repository", "acme/widget", "--branch", "feature", "--body",
        "hi"},
       {{"GET", pulls, 200, "[]"}},
       3,
       {"GET " + pulls + " Bearer tok"},
       {"No pull requests open for repo acme/widget for branch feature"}},
      {"no token",
       {"github", "commentPullRequest", "--repository", "acme/widget", "--branch", "feature", "--body", "hi"},
       {},
       2,
       {},
       {"No GitHub token specified"}},
      {"neither branch nor pull request",
       {"github", "commentPullRequest", "-t", "tok", "--repository", "acme/widget", "--body", "hi"},
       {},
       1,
       {},
       {"Please specify either a branch or pull-id"}},
  };
  for (const auto& c : cases) run(c);
}

}  // namespace
