// The docker group run through the tree, in a repository fixture, with the
// engine's requests going to a FakeTransport. The engine itself (framing,
// rendering, secrets) has its own tests; these show what each command asks
// the engine for, with which flags, and the status it ends with.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <tuple>

#include <nlohmann/json.hpp>

#include "../support/fake_transport.hpp"
#include "../support/test_support.hpp"
#include "cmd/command.hpp"
#include "cmd/deps.hpp"
#include "cmd/docker_shared.hpp"
#include "http/client.hpp"
#include "util/base64.hpp"

namespace {

using testsupport::EnvGuard;
using testsupport::LogCapture;
using testsupport::Route;

// The version in this prefix is the one the ping route in run() announces as Api-Version; the two
// have to be changed together, or the routes no longer match what is requested.
const std::string kEngine = "http://localhost/v1.41";

// Every variable the commands read about the build, cleared; step outputs
// go to a file of the fixture.
class DockerCommand : public ::testing::Test {
 protected:
  // makeRepo() has to create the repository before cwd_ can enter it, and the hash it returns is
  // the commit that the expected tags end in. The outputs, the summary and the Docker
  // configuration live beside the repository, not inside it.
  DockerCommand()
      : hash_(testsupport::makeRepo(tmp_ / "repo")),
        cwd_(tmp_ / "repo"),
        env_({{"REPO", std::nullopt},
              {"GITHUB_REPOSITORY", std::nullopt},
              {"REPO_SHORT", std::nullopt},
              {"REPOSITORY_SHORT_NAME", std::nullopt},
              {"BRANCH", std::nullopt},
              {"GITHUB_REF", std::nullopt},
              {"GITHUB_HEAD_REF", std::nullopt},
              {"TAG", std::nullopt},
              {"PRNO", std::nullopt},
              {"AUTHOR", std::nullopt},
              {"GITHUB_ACTOR", std::nullopt},
              {"COMMIT", std::nullopt},
              {"GITHUB_TOKEN", std::nullopt},
              {"VAULT_TOKEN", std::nullopt},
              {"GITHUB_ACTIONS", std::nullopt},
              {"GITHUB_STEP_SUMMARY", std::nullopt},
              {"DOCKER_BUILDKIT", std::nullopt},
              {"DOCKER_HOST", std::nullopt},
              {"GITHUB_SERVER_URL", std::nullopt},
              {"DOCKER_CONFIG", tmp_.path() + "/docker-config"},
              {"GITHUB_OUTPUT", tmp_.path() + "/output"}}) {}

  // Runs argv through a fresh tree whose engine answers from these routes
  // (the version ping is always answered).
  int run(const std::vector<std::string>& args, std::vector<Route> routes = {}) {
    routes.insert(routes.begin(), Route{"HEAD", "http://localhost/_ping", 200, "", {{"Api-Version", "1.41"}}});
    // Replacing the fake also replaces its list of sent requests, so engineCalls() and sent()
    // describe only the latest run.
    fake_ = testsupport::SharedFake(std::move(routes));
    cmd::Deps deps = cmd::Deps::fromEnvironment();
    // The environment's transport and engine settings are swapped out before the tree is built.
    // The socket path does not exist, so a request that got past the fake could not reach a real
    // engine.
    deps.http = fake_.factory();
    deps.dockerConfig = [] {
      return docker::configFromEnv(testsupport::envOf({{"DOCKER_HOST", "unix:///nonexistent/engine.sock"}}));
    };
    auto root = cmd::buildTree(deps);
    return cmd::ExecuteTree(*root, args);
  }

  // The engine requests sent, as "METHOD /path" without the query; the ping left out.
  std::vector<std::string> engineCalls() const {
    std::vector<std::string> out;
    for (const auto& r : fake_.fake->sent) {
      if (r.url == "http://localhost/_ping") continue;
      // A URL without a query gives npos here and is kept whole. Only the engine's prefix is
      // removed below, so a request to another host, such as GitHub, keeps its full address in the
      // list.
      std::string path = r.url.substr(0, r.url.find('?'));
      if (path.rfind(kEngine, 0) == 0) path.erase(0, kEngine.size());
      out.push_back(r.method + " " + path);
    }
    return out;
  }

  // Gives the first request whose URL starts with the prefix, or null if there is none. The
  // pointer leads into the current fake's list, so it must not be kept across another run().
  const http::Request* sent(const std::string& urlPrefix) const {
    for (const auto& r : fake_.fake->sent)
      if (r.url.rfind(urlPrefix, 0) == 0) return &r;
    return nullptr;
  }

  // The last step output of that name in GITHUB_OUTPUT ("name=value" or
  // the "name<<delimiter" form).
  std::string output(const std::string& name) const {
    // The added newline lets a name on the very first line match the same way as later ones.
    // Searching from the end picks the latest value when several runs wrote to the same file.
    std::string text = "\n" + testsupport::readFile(tmp_ / "output");
    size_t line = text.rfind("\n" + name + "=");
    size_t at = text.rfind("\n" + name + "<<");
    // Whichever form was written last wins. The 2 covers the leading newline and the "=": in
    // "\ntags=x\n" the match is at 0, the value starts at 0 + 4 + 2 = 6, and its length is 7 - 0 -
    // 4 - 2 = 1.
    if (line != std::string::npos && (at == std::string::npos || line > at))
      return text.substr(line + name.size() + 2, text.find('\n', line + 1) - line - name.size() - 2);
    // The marker keeps an output that was never written apart from one written with an empty
    // value; the digest tests need that difference.
    if (at == std::string::npos) return "(unset)";
    at += 1;
    size_t eol = text.find('\n', at);
    // The delimiter is read from after the "<<" and wrapped in newlines, so it ends the value only
    // where it fills a whole line, not where it occurs within one.
    std::string delimiter = "\n" + text.substr(at + name.size() + 2, eol - at - name.size() - 2) + "\n";
    size_t end = text.find(delimiter, eol);
    return text.substr(eol + 1, end - eol - 1);
  }

  // Members are initialised in this order whatever the constructor says: the directory, the
  // repository in it, the change into it, then the environment that names paths under it.
  // Destruction runs the other way, so the directory is left before it is removed.
  testsupport::TempDir tmp_;
  std::string hash_;
  testsupport::CwdGuard cwd_;
  EnvGuard env_;
  testsupport::SharedFake fake_;
};

TEST_F(DockerCommand, TagShowsTheNamesForTheRepository) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> branch;
    std::string names;  // comma-separated, as logged
  };
  // The commit's tag is present in every row. Without explicit tags, master adds "latest" and
  // develop adds "development". A suffix is joined to the registry, giving "reg-test", not to the
  // tag. "a,b" stays one tag, and a value that is already a full image name, like "other/image:1",
  // is used as it is.
  const Case cases[] = {
      {{"docker", "tag"}, std::nullopt, "acme/widget:" + hash_},
      {{"docker", "tag"}, "master", "acme/widget:" + hash_ + ", acme/widget:latest"},
      {{"docker", "-r", "reg", "tag", "--suffix", "-test"},
       "develop",
       "reg-test/acme/widget:" + hash_ + ", reg-test/acme/widget:development"},
      // Explicit tags, repeated, in every form; no automatic kind tag then.
      {{"docker", "tag", "-t", "a,b", "--tag=c", "-td", "-r=reg"},
       "master",
       "reg/acme/widget:a,b, reg/acme/widget:c, reg/acme/widget:d, reg/acme/widget:" + hash_},
      {{"docker", "tag", "-t", "other/image:1"}, std::nullopt, "other/image:1, acme/widget:" + hash_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    EnvGuard branch{{"BRANCH", c.branch}};
    LogCapture log;
    EXPECT_EQ(run(c.args), 0);
    EXPECT_TRUE(log.contains("Automatically determined Docker tags are - " + c.names + "\n")) << log.text();
    std::string lines = c.names;
    // The log separates names with a comma and a space, the step output with newlines. Only the
    // pair is replaced, so the comma inside the tag "a,b" is left alone.
    for (size_t at; (at = lines.find(", ")) != std::string::npos;) lines.replace(at, 2, "\n");
    EXPECT_EQ(output("tags"), lines);
    // Working out the names must not need a running engine.
    EXPECT_TRUE(engineCalls().empty());
  }
}

TEST_F(DockerCommand, PushSendsEachNameWithTheRegistryLogin) {
  const std::string ok = R"({"status":"The push refers to repository [docker.io/acme/widget]"})"
                         "\n"
                         R"({"status":"x: digest: sha256:0123 size: 528"})"
                         "\n";
  struct Case {
    std::vector<std::string> args;
    std::string auth;  // the decoded X-Registry-Auth of every push
  };
  // A user name without a password counts as no login, so the third row sends the same empty
  // object as the second.
  const Case cases[] = {
      {{"docker", "push", "-u", "robot", "-p", "s3cret", "x"}, R"({"password":"s3cret","username":"robot"})"},
      // No login given nor configured: the endpoint still gets its header, empty.
      {{"docker", "push", "x"}, "{}"},
      {{"docker", "push", "-u", "robot", "x"}, "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[2]);
    LogCapture log;
    EXPECT_EQ(run(c.args, {{"POST", kEngine + "/images/acme/widget/push*", 200, ok}}), 0) << log.text();
    // One argument leads to two pushes, since the commit's tag is always added to the tag asked
    // for.
    EXPECT_EQ(engineCalls(),
              (std::vector<std::string>{"POST /images/acme/widget/push", "POST /images/acme/widget/push"}));
    const auto& sent = fake_.fake->sent;
    std::vector<std::string> tags;
    for (const auto& r : sent) {
      if (r.method != "POST") continue;
      tags.push_back(r.url.substr(r.url.find('?')));
      std::string header;
      for (const auto& h : r.headers)
        if (h.name == "X-Registry-Auth") header = h.value;
      auto decoded = util::base64Decode(header, true);
      ASSERT_TRUE(decoded) << header;
      // Parsing and dumping again removes differences in spacing and key order: nlohmann::json
      // sorts object keys, which is why "password" comes before "username" in the expected text.
      EXPECT_EQ(nlohmann::json::parse(*decoded).dump(), c.auth);
    }
    // The order is checked too: the requested tag goes first and the commit's tag last.
    EXPECT_EQ(tags, (std::vector<std::string>{"?tag=x", "?tag=" + hash_}));
    EXPECT_EQ(output("pushed"), "acme/widget:x\nacme/widget:" + hash_);
  }
}

TEST_F(DockerCommand, AFailedPushFailsTheStepAfterTheOthersWereTried) {
  // The engine can refuse in two ways, with an error status or with status 200 and an error
  // message inside the stream. Both must count as a failed push, so the HTTP status alone cannot
  // decide success.
  const Route refused{"POST", kEngine + "/images/acme/widget/push?tag=x", 500, R"({"message":"denied: no access"})"};
  const Route inStream{"POST", kEngine + "/images/acme/widget/push?tag=x", 200,
                       R"({"errorDetail":{"message":"unauthorized"},"error":"unauthorized"})"
                       "\n"};
  const Route pushed{"POST", kEngine + "/images/acme/widget/push*", 200,
                     R"({"status":"pushed"})"
                     "\n"};
  struct Case {
    Route first;
    std::string logged;
  };
  const Case cases[] = {
      {refused, "Could not push image - Error response from daemon: denied: no access"},
      {inStream, "Could not push image - unauthorized"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    // The route for tag x is listed ahead of the wildcard that would match it as well, so x fails
    // while the commit's push is answered by the wildcard.
    EXPECT_EQ(run({"docker", "push", "x"}, {c.first, pushed}), 1);
    EXPECT_TRUE(log.contains(c.logged)) << log.text();
    EXPECT_EQ(engineCalls().size(), 2u) << "the commit's name is still pushed";
    EXPECT_EQ(output("pushed"), "acme/widget:" + hash_);
  }
}

// The digest of a push is the one the registry reported in the stream's aux
// message, never a tag's; "digest" only when it names every pushed image.
TEST_F(DockerCommand, PushReportsTheDigestsTheRegistryStored) {
  // Produces the two lines that carry a digest, the readable status and the aux message. The cases
  // pass "t" as the tag although x and the commit are what is pushed, so the digest must be
  // credited to the name being pushed and not to the Tag in the message.
  auto stream = [](const std::string& tag, const std::string& digest) {
    return R"({"status":")" + tag + ": digest: " + digest + R"( size: 528"})" + "\n" +
           R"({"progressDetail":{},"aux":{"Tag":")" + tag + R"(","Digest":")" + digest + R"(","Size":528}})" + "\n";
  };
  const std::string a = "sha256:" + std::string(64, 'a'), b = "sha256:" + std::string(64, 'b');
  const std::string x = "acme/widget:x", commit = "acme/widget:" + hash_;
  const std::string pushX = kEngine + "/images/acme/widget/push?tag=x", pushAny = kEngine + "/images/acme/widget/push*";
  struct Case {
    const char* name;
    std::vector<Route> routes;
    int status;
    std::string digests, digest;
    std::vector<std::string> rows;  // in the job summary
  };
  // With two different digests "digest" is not written at all. In the failed case the stream holds
  // an error and a digest for x; the error wins, x gets no digest, and the commit's becomes the
  // single one. When the engine reports none, "digests" is written empty while "digest" stays
  // unset.
  const Case cases[] = {
      {"one image under both names",
       {{"POST", pushAny, 200, stream("t", a)}},
       0,
       x + "@" + a + "\n" + commit + "@" + a,
       a,
       {"| " + x + " | pushed | " + a + " |", "| " + commit + " | pushed | " + a + " |"}},
      {"two images",
       {{"POST", pushX, 200, stream("x", b)}, {"POST", pushAny, 200, stream("t", a)}},
       0,
       x + "@" + b + "\n" + commit + "@" + a,
       "(unset)",
       {"| " + x + " | pushed | " + b + " |"}},
      {"a failed push has no digest",
       {{"POST", pushX, 200,
         R"({"error":"denied","errorDetail":{"message":"denied"}})"
         "\n" +
             stream("x", b)},
        {"POST", pushAny, 200, stream("t", a)}},
       1,
       commit + "@" + a,
       a,
       {"| " + x + " | failed: denied |  |"}},
      {"an engine that reports none",
       {{"POST", pushAny, 200,
         R"({"status":"pushed"})"
         "\n"}},
       0,
       "",
       "(unset)",
       {"| " + commit + " | pushed |  |"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Outputs pile up in one file and output() finds the latest, so a digest from an earlier case
    // would otherwise be read in a case that expects "(unset)".
    std::filesystem::remove(tmp_ / "output");
    std::filesystem::remove(tmp_ / "summary");
    EnvGuard summary{{"GITHUB_STEP_SUMMARY", tmp_.path() + "/summary"}};
    LogCapture log;
    EXPECT_EQ(run({"docker", "push", "x"}, c.routes), c.status) << log.text();
    EXPECT_EQ(output("digests"), c.digests);
    EXPECT_EQ(output("digest"), c.digest);
    std::string md = testsupport::readFile(tmp_ / "summary");
    EXPECT_NE(md.find("| Image | Result | Digest |"), std::string::npos) << md;
    for (const auto& row : c.rows) EXPECT_NE(md.find(row), std::string::npos) << row << "\n" << md;
  }
}

TEST_F(DockerCommand, PushIfNoPullRequestAsksGitHubFirst) {
  const Route pushed{"POST", kEngine + "/images/acme/widget/push*", 200,
                     R"({"status":"pushed"})"
                     "\n"};
  struct Case {
    std::string pulls;  // GitHub's answer
    int status;
    size_t pushes;
    std::string logged;
  };
  // An open pull request ends the run with status 0 and no push, an empty list lets both pushes go
  // ahead, and an answer that is an error stops with status 1. Not knowing is thus never treated
  // as having no pull request.
  const Case cases[] = {
      {R"([{"number": 3, "url": "https://api.github.test/pulls/3"}])", 0, 0, "Not building Docker image. Exiting..."},
      {"[]", 0, 2, "No pull requests open for repo acme/widget for branch main"},
      {R"({"message":"Bad credentials"})", 1, 0, "Could not check for an open pull request of acme/widget - "},
  };
  const std::string api = "http://github.test/api";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pulls);
    EnvGuard endpoint{{"GITHUB_API_URL", api}};
    // The error row is the only one whose body is an object, so its opening brace selects the 401.
    const Route pulls{"GET", api + "/repos/acme/widget/pulls?*", c.pulls[0] == '{' ? 401 : 200, c.pulls};
    LogCapture log;
    EXPECT_EQ(run({"docker", "--github-token", "gh-token", "push", "--if-no-pr", "x"}, {pushed, pulls}), c.status);
    EXPECT_TRUE(log.contains(c.logged)) << log.text();
    std::vector<std::string> calls = engineCalls();
    // front() on an empty list would be undefined, and the subtraction below would wrap round, so
    // the test has to stop here if nothing was sent.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "GET " + api + "/repos/acme/widget/pulls") << "GitHub is asked first";
    // GitHub's request goes through the same fake and is in the list too, so it is taken off
    // before the pushes are counted.
    EXPECT_EQ(calls.size() - 1, c.pushes);
    const http::Request* asked = sent(api + "/repos/acme/widget/pulls?");
    ASSERT_NE(asked, nullptr);
    bool token = false;
    for (const auto& h : asked->headers) token |= h.name == "Authorization" && h.value == "Bearer gh-token";
    EXPECT_TRUE(token) << "the group's --github-token is sent";
  }
}

TEST_F(DockerCommand, BuildSendsTheFlagsToTheEngine) {
  testsupport::writeFile(tmp_ / "repo/sub/Dockerfile", "FROM scratch\n");
  const Route built{"POST", kEngine + "/build*", 200,
                    R"({"stream":"Step 1/1 : FROM scratch\n"})"
                    "\n"
                    R"({"aux":{"ID":"sha256:0123456789ab"}})"
                    "\n"
                    R"({"stream":"Successfully built 0123456789ab\n"})"
                    "\n"};
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> query;
  };
  const std::string reg = "reg/acme/widget:";
  const std::string labels = R"({"org.opencontainers.image.revision":")" + hash_ +
                             R"(","org.opencontainers.image.source":"https://github.com/acme/widget"})";
  // The query is a list of pairs and not a map because "t" repeats and the order counts in the
  // final URL. A build argument is split at its first "=", so "A=b=c" gives A the value "b=c", and
  // a bare "B" becomes null. Asking for BuildKit adds only version=2 at the end.
  const Case cases[] = {
      {{"docker", "build", "-t", "a,b", "--tag=c", "-td", "--build-arg", "A=b=c", "--build-arg", "B",
        "-fsub/Dockerfile", "-r=reg"},
       {{"t", reg + "a,b"},
        {"t", reg + "c"},
        {"t", reg + "d"},
        {"t", reg + hash_},
        {"dockerfile", "sub/Dockerfile"},
        {"buildargs", R"({"A":"b=c","B":null})"},
        {"labels", labels},
        {"rm", "1"},
        {"forcerm", "0"}}},
      {{"docker", "build", "--buildkit", "-f", "sub/Dockerfile", "."},
       {{"t", "acme/widget:" + hash_},
        {"dockerfile", "sub/Dockerfile"},
        {"buildargs", "{}"},
        {"labels", labels},
        {"rm", "1"},
        {"forcerm", "0"},
        {"version", "2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[2]);
    LogCapture log;
    EXPECT_EQ(run(c.args, {built}), 0) << log.text();
    // This has to be an ASSERT: it guarantees that a build request exists before the next line
    // follows the pointer from sent().
    ASSERT_EQ(engineCalls(), std::vector<std::string>{"POST /build"});
    EXPECT_EQ(sent(kEngine + "/build")->url, kEngine + "/build?" + http::encodeQuery(c.query));
  }
  {
    // The Enterprise Server's address; a label the Dockerfile sets is its own.
    EnvGuard server{{"GITHUB_SERVER_URL", "https://ghe.example/"}};
    // The revision label set in the Dockerfile must be left out of the request, since a label sent
    // with the build would override it. The source label is still sent, and the closing slash of
    // the server address is not doubled.
    testsupport::writeFile(tmp_ / "repo/pinned/Dockerfile",
                           "FROM scratch\nLABEL org.opencontainers.image.revision=\"v1\"\n");
    LogCapture log;
    EXPECT_EQ(run({"docker", "build", "-f", "pinned/Dockerfile"}, {built}), 0) << log.text();
    EXPECT_EQ(
        sent(kEngine + "/build")->url,
        kEngine + "/build?" +
            http::encodeQuery({{"t", "acme/widget:" + hash_},
                               {"dockerfile", "pinned/Dockerfile"},
                               {"buildargs", "{}"},
                               {"labels", R"({"org.opencontainers.image.source":"https://ghe.example/acme/widget"})"},
                               {"rm", "1"},
                               {"forcerm", "0"}}));
  }

  // buildPush pushes exactly what it built; a missing Dockerfile sends nothing.
  LogCapture log;
  EXPECT_EQ(run({"docker", "buildPush", "-f", "sub/Dockerfile", "-t", "v1"},
                {built, {"POST", kEngine + "/images/acme/widget/push*", 200, "{}\n"}}),
            0)
      << log.text();
  EXPECT_EQ(engineCalls(), (std::vector<std::string>{"POST /build", "POST /images/acme/widget/push",
                                                     "POST /images/acme/widget/push"}));
  EXPECT_EQ(output("pushed"), "acme/widget:v1\nacme/widget:" + hash_);
  // No -f is given and the repository root has no Dockerfile. The fake would accept a build, so
  // the empty request list shows that the command stopped by itself before contacting the engine.
  EXPECT_EQ(run({"docker", "buildPush"}, {built}), 1);
  EXPECT_TRUE(engineCalls().empty());
}

TEST_F(DockerCommand, RunPicksTheSavedImageOrPulls) {
  const std::string pulled = R"({"status":"Pulling from library/img"})"
                             "\n"
                             R"({"status":"Digest: sha256:0123"})"
                             "\n";
  // The saved image's age is measured against the real clock, so the recent one is dated 60
  // seconds ago, while the old one, at 1000 seconds after the epoch, is always out of date.
  const std::string now = std::to_string(std::time(nullptr) - 60);
  const std::string recent = R"([{"Id":"sha256:1","Created":)" + now + R"(,"RepoTags":["img-changed:latest"]}])";
  const std::string old = R"([{"Id":"sha256:1","Created":1000,"RepoTags":["img-changed:latest"]}])";
  struct Case {
    std::vector<std::string> args;
    std::string saved;  // the image list the engine answers
    std::vector<std::string> calls;
    std::string image;  // the container's
    std::vector<std::string> command;
  };
  const std::vector<std::string> lookUpAndPull{"GET /images/json", "POST /images/create", "POST /containers/create"};
  // A recent "img-changed" is used instead of "img" and spares the pull; an empty list or an old
  // image leads to one. In the "bash -c ls" row the list is not even requested, and "-c" is gone
  // from the command. The last row gives -c and then --clean=false: the later value wins and the
  // saved image is used again.
  const Case cases[] = {
      {{"docker", "run", "img"}, "[]", lookUpAndPull, "img", {}},
      {{"docker", "run", "img", "--", "mdl", "-ig", "."},
       recent,
       {"GET /images/json", "POST /containers/create"},
       "img-changed",
       {"mdl", "-ig", "."}},
      {{"docker", "run", "img"}, old, lookUpAndPull, "img", {}},
      // "-c" in "bash -c ls" is tarnwick's own switch: no saved image then.
      {{"docker", "run", "img", "bash", "-c", "ls"},
       recent,
       {"POST /images/create", "POST /containers/create"},
       "img",
       {"bash", "ls"}},
      {{"docker", "run", "-c", "--clean=false", "img"},
       recent,
       {"GET /images/json", "POST /containers/create"},
       "img-changed",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    LogCapture log;
    // The container is never made: what was asked for is what is shown.
    EXPECT_EQ(run(c.args, {{"GET", kEngine + "/images/json*", 200, c.saved},
                           {"POST", kEngine + "/images/create*", 200, pulled},
                           {"POST", kEngine + "/containers/create*", 500, R"({"message":"no space left"})"}}),
              1);
    EXPECT_TRUE(log.contains("Could not create container - Error response from daemon: no space left")) << log.text();
    // The exact list also proves the order: look for a saved image, pull if needed, then create.
    EXPECT_EQ(engineCalls(), c.calls);
    auto body = nlohmann::json::parse(sent(kEngine + "/containers/create")->body);
    EXPECT_EQ(body["Image"], c.image);
    // Without a command, Cmd must be null so that the image's own default command applies.
    if (c.command.empty()) {
      EXPECT_TRUE(body["Cmd"].is_null()) << body["Cmd"];
    } else {
      EXPECT_EQ(body["Cmd"], c.command);
    }
    EXPECT_NE(body["Env"].dump().find("\"REPO=acme/widget\""), std::string::npos) << body["Env"];
    // Only the rows that look up and then pull get this check; the clean row has two calls, with
    // the pull first. An image named without a tag is pulled as "latest", not with all its tags.
    if (c.calls.size() == 3 && c.calls[1] == "POST /images/create") {
      EXPECT_EQ(sent(kEngine + "/images/create")->url, kEngine + "/images/create?fromImage=img&tag=latest");
    }
  }
}

TEST_F(DockerCommand, RunFailures) {
  {
    LogCapture log;
    EXPECT_EQ(run({"docker", "run"}), 1);
    EXPECT_TRUE(log.contains("No image was specified.")) << log.text();
    EXPECT_TRUE(engineCalls().empty());
    // The .env file is written even though the run is refused for want of an image, so that step
    // comes before the image check or does not depend on it.
    EXPECT_NE(testsupport::readFile(tmp_ / "repo/.env").find("REPO=acme/widget\n"), std::string::npos);
  }
  {
    // A refused pull of an image that is not here either ends the run.
    LogCapture log;
    // With -c there is no lookup of a saved image, so the pull comes first. When it is refused,
    // the engine is asked whether it already has the image; only after that second 404 does the
    // run fail, and the message reports the pull's error.
    EXPECT_EQ(run({"docker", "run", "-c", "img"},
                  {{"POST", kEngine + "/images/create*", 404, R"({"message":"manifest unknown"})"},
                   {"GET", kEngine + "/images/img/json", 404, R"({"message":"no such image"})"}}),
              1);
    EXPECT_TRUE(log.contains("Could not pull image img - Error response from daemon: manifest unknown")) << log.text();
    EXPECT_EQ(engineCalls(), (std::vector<std::string>{"POST /images/create", "GET /images/img/json"}));
  }
  // An engine that cannot list its images is not an empty store: nothing is
  // pulled or run on that guess.
  for (const auto& [status, body, why] :
       {std::tuple{500, R"({"message":"store broken"})", "Error response from daemon: store broken"},
        std::tuple{200, R"({"not":"a list"})", "unexpected image list from the daemon"}}) {
    LogCapture log;
    // Both a 500 and a 200 whose body is not a list must end the run after the single list
    // request, each with its own reason in the log.
    EXPECT_EQ(run({"docker", "run", "img"}, {{"GET", kEngine + "/images/json*", status, body}}), 1);
    EXPECT_TRUE(log.contains(std::string("Could not list images - ") + why)) << log.text();
    EXPECT_EQ(engineCalls(), (std::vector<std::string>{"GET /images/json"}));
  }
}

TEST_F(DockerCommand, UnusableEngineSettingsEndTheCommand) {
  // The tree is built by hand here because run() replaces the engine settings with a fixed host,
  // which would hide this value. Only the transport is swapped, so that any request sent despite
  // the bad host would be recorded.
  EnvGuard host{{"DOCKER_HOST", "nonsense"}};
  cmd::Deps deps = cmd::Deps::fromEnvironment();
  testsupport::SharedFake fake;
  deps.http = fake.factory();
  auto root = cmd::buildTree(deps);
  LogCapture log;
  EXPECT_EQ(cmd::ExecuteTree(*root, {"docker", "push", "x"}), 1);
  EXPECT_TRUE(log.contains("Could not create Docker client instance - unable to parse docker host `nonsense`"))
      << log.text();
  EXPECT_TRUE(fake.fake->sent.empty());
}

TEST_F(DockerCommand, EnvAsksVaultOnlyWithTokenAndPath) {
  // Nothing listens at this Vault address: a request shows as a failed run.
  EnvGuard vault{{"VAULT_ADDR", "http://127.0.0.1:9"}};
  // The limits are shared by the whole process. Retries are turned off so that the refused
  // connection fails at once, and the saved copy is put back at the end. The loop therefore uses
  // only EXPECT checks: a failed ASSERT would return early and leave the changed limits for later
  // tests.
  http::Limits saved = http::limits(), once = saved;
  once.retries = once.vaultRetries = 0;
  http::setLimits(once);
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> token;  // VAULT_TOKEN
    int status;
  };
  // Vault is contacted only when both a path and a token are present; either one alone leaves the
  // command to finish normally with status 0. The fourth row shows that the flag supplies the
  // token even though the variable is set but empty.
  const Case cases[] = {
      {{"docker", "env"}, std::nullopt, 0},
      {{"docker", "env", "--vault-env", "secret/data/ci"}, std::nullopt, 0},
      {{"docker", "env", "--vault-env", "secret/data/ci"}, "from-the-environment", 1},
      {{"docker", "env", "--vault-env", "secret/data/ci", "--vault-token", "from-the-flag"}, "", 1},
      {{"docker", "env", "--vault-token", "from-the-flag"}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EnvGuard token{{"VAULT_TOKEN", c.token}};
    LogCapture log;
    EXPECT_EQ(run(c.args), c.status) << log.text();
    // The address shows up in the log exactly when a request was attempted, which tells a failed
    // contact with Vault from some other failure.
    EXPECT_EQ(log.contains("127.0.0.1:9"), c.status == 1) << log.text();
    // Both made-up tokens begin with "from-the-", so one search covers the flag and the variable.
    EXPECT_EQ(log.text().find("from-the-"), std::string::npos) << "the token is never shown";
    if (c.status == 0) {
      EXPECT_NE(testsupport::readFile(tmp_ / "repo/.env").find("COMMIT=" + hash_), std::string::npos);
    }
  }
  http::setLimits(saved);
}

}  // namespace

namespace {

// The session flags as buildx writes them, and what is refused before
// anything is built.
TEST(BuildSessionFlags, BuildSecrets) {
  using S = cmd::BuildSecret::Source;
  // When error is filled in, parsing must fail with exactly that text and the other fields are not
  // compared, so S::Env in those rows is only a filler.
  struct Case {
    std::string text;
    std::string id;
    S source;
    std::string from, key, error;
  };
  // Key names are accepted in any case, and src and source mean the same. With type=env, src names
  // a variable instead of a file. Exactly one place to read from is required, so "id=a" and
  // "id=a,env=X,src=f" get the same message. key= belongs to vault= and to nothing else: it is an
  // error to leave it out there or to give it elsewhere.
  const std::vector<Case> cases = {
      {"id=npm,env=NPM_TOKEN", "npm", S::Env, "NPM_TOKEN", "", ""},
      {"id=npm,src=/run/token", "npm", S::File, "/run/token", "", ""},
      {"type=file,id=a,source=f.txt", "a", S::File, "f.txt", "", ""},
      {"type=env,id=a,src=VAR", "a", S::Env, "VAR", "", ""},
      {"ID=a,ENV=VAR", "a", S::Env, "VAR", "", ""},
      {"id=db,vault=secret/data/ci,key=password", "db", S::Vault, "secret/data/ci", "password", ""},
      {"env=X", "", S::Env, "", "", "--secret env=X has no id"},
      {"id=a", "", S::Env, "", "", "--secret id=a needs exactly one of src=, env= or vault="},
      {"id=a,env=X,src=f", "", S::Env, "", "", "--secret id=a,env=X,src=f needs exactly one of src=, env= or vault="},
      {"id=a,env=X,mode=0400", "", S::Env, "", "", "unexpected key 'mode' in --secret id=a,env=X,mode=0400"},
      {"id=a,env", "", S::Env, "", "", "invalid field 'env' in --secret id=a,env: expected key=value"},
      {"id=a,type=ssh,src=f", "", S::Env, "", "", "unsupported secret type 'ssh' in --secret id=a,type=ssh,src=f"},
      {"id=a,vault=p", "", S::Env, "", "", "--secret id=a,vault=p needs key= with vault="},
      {"id=a,env=X,key=k", "", S::Env, "", "", "--secret id=a,env=X,key=k takes key= only with vault="},
      {"id=a,type=file,env=X", "", S::Env, "", "", "--secret id=a,type=file,env=X names a variable for a file secret"},
  };
  for (const auto& c : cases) {
    auto got = cmd::parseSecretFlag(c.text);
    // got has no value in this branch, so it must be left before the field checks below read
    // through it.
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    EXPECT_EQ(got->id, c.id) << c.text;
    EXPECT_EQ(got->source, c.source) << c.text;
    EXPECT_EQ(got->from, c.from) << c.text;
    EXPECT_EQ(got->key, c.key) << c.text;
  }
}

TEST(BuildSessionFlags, SshCacheFromAndCacheTo) {
  testsupport::TempDir tmp;
  std::string sock = tmp.path() + "/agent.sock";
  // Binding creates a real socket file, and that is enough: the flag parser has to tell a socket
  // from an ordinary file, and no agent needs to listen.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // snprintf limits the copy to the fixed size of sun_path and ends it with a zero. A temporary
  // path too long for that field would be cut, and the file bound would no longer be the one sock
  // names.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string plain = tmp.path() + "/id_ed25519";
  testsupport::writeFile(plain, "a key file");

  // The second argument plays the part of SSH_AUTH_SOCK and is used only for "default". Another id
  // must name its socket itself, so a bare "deploy" is refused further down although an agent
  // socket is supplied.
  auto d = cmd::parseSshFlag("default", sock);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->id, "default");
  EXPECT_EQ(d->socket, sock);
  auto named = cmd::parseSshFlag("deploy=" + sock, "");
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(named->id, "deploy");
  EXPECT_EQ(cmd::parseSshFlag("default", "").error(), "--ssh default needs SSH_AUTH_SOCK, which is not set");
  EXPECT_EQ(cmd::parseSshFlag("deploy", sock).error(), "--ssh deploy: only \"default\" may leave out the socket");
  EXPECT_EQ(cmd::parseSshFlag("k=" + plain, "").error(),
            "--ssh k=" + plain + ": " + plain + " is not an ssh agent socket");
  EXPECT_FALSE(cmd::parseSshFlag("k=" + tmp.path() + "/none", ""));
  ::close(fd);

  // The short form, the full form and ref= without a type all come down to the same plain image
  // reference, so callers need not know which was written.
  EXPECT_EQ(*cmd::parseCacheFrom("reg/app:cache"), "reg/app:cache");
  EXPECT_EQ(*cmd::parseCacheFrom("type=registry,ref=reg/app:cache"), "reg/app:cache");
  EXPECT_EQ(*cmd::parseCacheFrom("ref=reg/app:cache"), "reg/app:cache");
  EXPECT_EQ(cmd::parseCacheFrom("type=local,src=/tmp/c").error(),
            "unexpected key 'src' in --cache-from type=local,src=/tmp/c");
  EXPECT_EQ(cmd::parseCacheFrom("type=gha").error(),
            "--cache-from type=gha: the engine's BuildKit imports only registry caches (type=registry)");
  // Inline is the only accepted cache target here, and it takes no options: adding mode=max is
  // refused and not quietly ignored.
  EXPECT_TRUE(cmd::parseCacheTo("type=inline"));
  EXPECT_FALSE(cmd::parseCacheTo("type=registry,ref=reg/app:cache"));
  EXPECT_FALSE(cmd::parseCacheTo("type=inline,mode=max"));
}

}  // namespace
