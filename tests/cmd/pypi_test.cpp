// The pypi group run through the tree against index and GitHub doubles: the
// index addresses come from Deps, the Morvane credentials from the group's
// flags, and a package the index does not know is an answer, not a failure.
#include <gtest/gtest.h>

#include "../support/fake_transport.hpp"
#include "../support/test_support.hpp"
#include "cmd/command.hpp"
#include "cmd/deps.hpp"
#include "util/base64.hpp"

namespace cmd_pypi_test {
namespace {

using testsupport::auth;

using testsupport::Route;

// Runs the pypi commands against fake indexes and a fake GitHub, each with its own address, so
// that a request sent to the wrong one fails the comparison. doc builds an index answer from
// version names, the tests combine it with routes into Case rows, and run plays a row on a new
// command tree and checks status, requests, log and the .incremented file. The last test leaves
// run aside and reads default addresses and help texts instead.
const std::string kPublic = "https://pypi.test";
const std::string kPrivate = "https://private.test/base";
const std::string kApi = "https://api.github.test";

std::string doc(std::initializer_list<const char*> keys) {
  std::string releases;
  for (const char* k : keys) {
    if (!releases.empty()) releases += ",";
    releases += std::string("\"") + k + "\":[]";
  }
  return R"({"info":{"name":"demo"},"releases":{)" + releases + R"(},"urls":[]})";
}

struct Case {
  std::string name;
  std::vector<std::string> args;
  std::vector<Route> routes;
  int status;
  std::vector<std::string> requests;  // "URL auth", in order
  std::vector<std::string> logged;
  // run takes an empty text as the demand that the file be absent, so the exists and list rows
  // check that too.
  std::string incremented;  // .incremented, "" for none
};

// Addresses and transport are replaced before buildTree takes deps, so the commands reach the
// doubles whatever the environment names.
void run(const Case& c) {
  SCOPED_TRACE(c.name);
  testsupport::TempDir dir;
  testsupport::CwdGuard cwd(dir.path());
  // GitHub Actions sets these for its steps; they are cleared so that a run there and a local one
  // behave alike.
  testsupport::EnvGuard env{
      {"GITHUB_ACTIONS", std::nullopt}, {"GITHUB_OUTPUT", std::nullopt}, {"GITHUB_STEP_SUMMARY", std::nullopt}};
  testsupport::SharedFake fake(c.routes);
  cmd::Deps deps = cmd::Deps::fromEnvironment();
  deps.endpoints.pypi = kPublic;
  deps.endpoints.morvanePypi = kPrivate;
  deps.endpoints.githubApi = kApi;
  deps.http = fake.factory();
  auto root = cmd::buildTree(deps);
  testsupport::LogCapture log;
  EXPECT_EQ(cmd::ExecuteTree(*root, c.args), c.status) << log.text();
  std::vector<std::string> sent;
  for (const auto& r : fake.fake->sent) sent.push_back(r.method + " " + r.url + " " + auth(r));
  EXPECT_EQ(sent, c.requests);
  for (const auto& line : c.logged) EXPECT_TRUE(log.contains(line)) << line << "\n" << log.text();
  if (c.incremented.empty()) {
    EXPECT_FALSE(std::filesystem::exists(dir / ".incremented"));
  } else {
    EXPECT_EQ(testsupport::readFile(dir / ".incremented"), c.incremented);
  }
}

// An unknown version makes exists end with 1, while list ends with 0 even for an unknown package.
// The listing puts 1.1.0rc1 before 1.1.0, as a release candidate precedes its release.
TEST(PyPICommands, PublicIndex) {
  const std::string project = kPublic + "/pypi/demo/json";
  // Asked only after the JSON page answers 404; when both do, the package counts as unknown. A 500
  // on the first page ends the command without this second request.
  const std::string simple = kPublic + "/simple/demo/";
  const Case cases[] = {
      {"exists: the version is listed",
       {"pypi", "public", "exists", "demo", "1.1.0"},
       {{"GET", project, 200, doc({"1.0.0", "1.1.0"})}},
       0,
       {"GET " + project + " none"},
       {"Version 1.1.0 of demo already exists on pypi.test"}},
      {"exists: keys compare as written",
       {"pypi", "public", "exists", "demo", "1.0"},
       {{"GET", project, 200, doc({"1.0.0"})}},
       1,
       {"GET " + project + " none"},
       {"Version 1.0 of demo does not yet exist on pypi.test"}},
      {"exists: a package the index does not know (404 on both pages)",
       {"pypi", "public", "exists", "demo", "1.0.0"},
       {{"GET", project, 404, "{}"}, {"GET", simple, 404, ""}},
       1,
       {"GET " + project + " none", "GET " + simple + " none"},
       {"Package demo does not yet exist on Public PyPI", "Version 1.0.0 of demo does not yet exist on pypi.test"}},
      {"exists: an error page is no answer",
       {"pypi", "public", "exists", "demo", "1.0.0"},
       {{"GET", project, 500, "boom"}},
       1,
       {"GET " + project + " none"},
       {"Could not get releases of 'demo' - Public PyPI answered with HTTP status 500"}},
      {"exists: too few arguments",
       {"pypi", "public", "exists", "demo"},
       {},
       1,
       {},
       {"pypi public exists needs 2 argument(s) - package name and version - but 1 given"}},
      {"list: oldest first",
       {"pypi", "public", "list", "demo"},
       {{"GET", project, 200, doc({"1.1.0", "1.0.0", "1.1.0rc1"})}},
       0,
       {"GET " + project + " none"},
       {"Found the following releases:", "1.0.0, 1.1.0rc1, 1.1.0"}},
      {"list: a package the index does not know",
       {"pypi", "public", "list", "demo"},
       {{"GET", project, 404, "{}"}, {"GET", simple, 404, ""}},
       0,
       {"GET " + project + " none", "GET " + simple + " none"},
       {"Package demo does not yet exist on Public PyPI"}},
  };
  for (const auto& c : cases) run(c);
}

// Follows increment from a bare repository name to a version: widget is looked up as
// morvane/widget, its release 1.2.0 leads to 1.2.1, and the index decides the number after rc.
// With rc1 and rc2 of 1.2.1 present the result is 1.2.1rc3, and 1.3.0rc1 plays no part; with the
// package unknown it is 1.2.1rc1.
TEST(PyPICommands, MorvaneIndex) {
  const std::string project = kPrivate + "/pypi/widget-pkg/json";
  const std::string simple = kPrivate + "/simple/widget-pkg/";
  const std::string repo = kApi + "/repos/morvane/widget";
  // GitHub delivers a file's content as base64 inside JSON. The package name in it, widget-pkg,
  // differs from the repository name widget, so the index address shows that the name was read
  // from here.
  const std::string pyproject =
      R"({"encoding":"base64","content":")" + util::base64Encode("[tool.poetry]\nname = \"widget-pkg\"\n") + R"("})";
  const std::vector<Route> github = {
      {"GET", repo + "/releases", 200, R"([{"tag_name":"1.2.0"}])"},
      {"GET", repo + "/branches", 200, R"([{"name":"main"}])"},
      {"GET", repo + "/contents/pyproject.toml?ref=main", 200, pyproject},
  };
  // The GitHub token belongs to these requests and alice's password to the index; a mix-up would
  // show in the auth text.
  const std::vector<std::string> githubSent = {
      "GET " + repo + "/releases basic morvane:gh",
      "GET " + repo + "/branches basic morvane:gh",
      "GET " + repo + "/contents/pyproject.toml?ref=main basic morvane:gh",
  };
  auto with = [](std::vector<Route> a, std::vector<Route> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The GitHub requests go first because run compares in order and the package name must be known
  // before the index can be asked.
  auto plus = [](std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"list sends the group's credentials",
       {"pypi", "morvane", "-u", "alice", "-p", "s3cret", "list", "widget-pkg"},
       {{"GET", project, 200, doc({"0.1.0"})}},
       0,
       {"GET " + project + " basic alice:s3cret"},
       {"0.1.0"}},
      {"increment: the next number of the phase found on the index",
       {"pypi", "morvane", "increment", "widget", "-u", "alice", "-p", "s3cret", "-t", "gh", "-s", "rc"},
       with(github, {{"GET", project, 200, doc({"1.2.1rc1", "1.2.1rc2", "1.3.0rc1"})}}),
       0,
       plus(githubSent, {"GET " + project + " basic alice:s3cret"}),
       {"Found version 1.2.1rc2", "Next version is 1.2.1rc3"},
       "1.2.1rc3"},
      {"increment: a package not yet on the index starts the phase",
       {"pypi", "morvane", "increment", "widget", "-u", "alice", "-p", "s3cret", "-t", "gh", "-s", "rc"},
       with(github, {{"GET", project, 404, "{}"}, {"GET", simple, 404, ""}}),
       0,
       plus(githubSent, {"GET " + project + " basic alice:s3cret", "GET " + simple + " basic alice:s3cret"}),
       {"Package specified does not yet exist.", "Next version is 1.2.1rc1"},
       "1.2.1rc1"},
      {"increment: an index that fails writes nothing",
       {"pypi", "morvane", "increment", "widget", "-u", "alice", "-p", "s3cret", "-t", "gh"},
       with(github, {{"GET", project, 503, "down"}}),
       1,
       plus(githubSent, {"GET " + project + " basic alice:s3cret"}),
       {"Error when getting latest versions - Morvane PyPI answered with HTTP status 503"}},
  };
  for (const auto& c : cases) run(c);
}

TEST(PyPICommands, HelpNamesTheIndexesOfDeps) {
  {
    // Unset so that the built-in defaults show. The guard ends with the block; the Deps made after
    // it gets its index addresses overwritten anyway.
    testsupport::EnvGuard env{{"TARNWICK_PYPI_URL", std::nullopt}, {"TARNWICK_MORVANE_PYPI_URL", std::nullopt}};
    cmd::Deps deps = cmd::Deps::fromEnvironment();
    EXPECT_EQ(deps.endpoints.pypi, "https://pypi.org");
    EXPECT_EQ(deps.endpoints.morvanePypi, "https://pypi.morvane.com");
  }
  cmd::Deps deps = cmd::Deps::fromEnvironment();
  deps.endpoints.pypi = kPublic;
  deps.endpoints.morvanePypi = kPrivate;
  auto root = cmd::buildTree(deps);
  // The replaced addresses must appear here, which shows that the help texts are made from deps
  // and not from the defaults.
  auto help = cli::ExecuteDry(*root, {"pypi", "--help"}).out;
  EXPECT_NE(help.find("Perform operations on public PyPI (https://pypi.test)"), std::string::npos) << help;
  EXPECT_NE(help.find("Perform operations on Morvane PyPI (https://private.test/base)"), std::string::npos) << help;
  help = cli::ExecuteDry(*root, {"pypi", "morvane", "--help"}).out;
  EXPECT_NE(help.find("Get the next internal version number for a package on Morvane PyPI (https://private.test/base)"),
            std::string::npos)
      << help;
}

}  // namespace
}  // namespace cmd_pypi_test
