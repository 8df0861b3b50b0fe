/*
 * Checks two lookups against a GitHub-style API: the tag of the latest release and the package
 * name in a repository's pyproject.toml. Most tests script a local Server, whose replies are used
 * up in order by a real http::Client, and then read the requests back through seen. The paging
 * test uses FakeTransport instead, with routes listed by full URL and the requests recorded in
 * sent. Failures that end the process are checked by exit status and message pattern.
 */
#include "versions/releases.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "../http/test_server.hpp"
#include "../support/fake_transport.hpp"
#include "../support/test_support.hpp"
#include "http/client.hpp"
#include "util/base64.hpp"

using testing_http::Server;

namespace {

// The API address of a scripted server and a connection to it, for one test.
struct ApiAt {
  // A proxy set in the environment must not catch requests meant for the local server. The
  // variable belongs to the whole process and stays set after the test.
  explicit ApiAt(const Server& s) : url(s.url("")) { setenv("NO_PROXY", "*", 1); }
  std::string url;
  http::Client transport;
};

// The text needs no JSON escaping, since base64 output has neither quotes nor backslashes.
std::string fileJson(const std::string& text) {
  return R"({"type":"file","encoding":"base64","content":")" + util::base64Encode(text) + R"("})";
}

TEST(SplitRepoName, BareNamesBelongToMorvane) {
  // The default owner applies only when there is no slash: "a/" keeps owner a with an empty
  // repository, while an empty input gets morvane. Anything after a second slash is dropped, so
  // a/b/c is a and b.
  struct Case {
    const char* in;
    const char* org;
    const char* repo;
  } cases[] = {{"widgets", "morvane", "widgets"},
               {"acme/w", "acme", "w"},
               {"a/b/c", "a", "b"},
               {"a/", "a", ""},
               {"", "morvane", ""}};
  for (const auto& c : cases) {
    auto [org, repo] = versions::splitRepoName(c.in);
    EXPECT_EQ(org, c.org) << c.in;
    EXPECT_EQ(repo, c.repo) << c.in;
  }
}

TEST(LatestRelease, FirstEntryWinsAnd404IsEmpty) {
  // One reply for each call below. List order decides, so the pre-release v2.0.0rc1 beats v1.9,
  // and a 404 gives the same empty tag as an empty list.
  Server srv({Server::json(200, R"([{"tag_name":"v2.0.0rc1","prerelease":true},{"tag_name":"v1.9"}])"),
              Server::json(404, R"({"message":"Not Found"})"), Server::json(200, "[]")});
  ApiAt api(srv);
  EXPECT_EQ(versions::GetLatestGitHubRelease(api.transport, api.url, "widgets", "morvane", "tok"), "v2.0.0rc1");
  EXPECT_EQ(versions::GetLatestGitHubRelease(api.transport, api.url, "acme/hidden", "morvane", "tok"), "");
  EXPECT_EQ(versions::GetLatestGitHubRelease(api.transport, api.url, "acme/new", "", ""), "");
  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 3u);
  // rfind with position 0 tries only the start of the text, so a result of 0 means "begins with".
  // The trailing HTTP also rules out a query string.
  EXPECT_EQ(seen[0].head.rfind("GET /repos/morvane/widgets/releases HTTP", 0), 0u);
  EXPECT_NE(seen[0].head.find("Authorization: Basic bW9ydmFuZTp0b2s="), std::string::npos);
  EXPECT_NE(seen[2].head.find("Authorization: Basic Og=="), std::string::npos);  // blank values still sent
}

TEST(LatestRelease, OtherFailuresEndTheProcess) {
  // Only a 404 counts as "no release"; a 401 must stop with status 1 and pass on the service's own
  // message.
  EXPECT_EXIT_REQUEST(
      {
        Server srv({Server::json(401, R"({"message":"Bad credentials"})")});
        ApiAt api(srv);
        versions::GetLatestGitHubRelease(api.transport, api.url, "acme/w", "morvane", "bad");
      },
      1,
      "Could not get the most recent release - GET .*/repos/acme/w/releases: 401 Bad "
      "credentials");
}

// Pages after the first are read only while no entry qualified, through the
// service's own rel="next" links, and never outside the API address.
TEST(LatestRelease, FollowsNextPagesUntilAReleaseQualifies) {
  const std::string api = "https://ghe.test/api/v3";
  const std::string first = api + "/repos/acme/w/releases";
  const std::string second = first + "?page=2";
  const std::string third = first + "?page=3";
  // The header also carries a rel="last" link, so the code has to choose by rel and cannot take
  // just any link.
  auto next = [](const std::string& url) {
    return std::vector<http::Header>{{"Link", "<" + url + R"(>; rel="next", <x>; rel="last")"}};
  };
  const std::string drafts = R"([{"tag_name":"d1","draft":true},{"tag_name":"d2","draft":true}])";
  const std::string pre = R"([{"tag_name":"v2rc1","prerelease":true}])";
  const std::string final = R"([{"tag_name":"v1.9"},{"tag_name":"v1.8"}])";
  struct Case {
    const char* name;
    bool skipPrereleases;
    std::vector<testsupport::Route> routes;
    std::string tag;
    std::vector<std::string> asked;
  };
  // With the switch on, page one has only drafts, page two only v2rc1, and page three gives v1.9.
  // Several qualifying pages still link to a further one; since asked must match exactly,
  // following that link would fail the case. A page without a Link header ends the search with an
  // empty tag.
  const Case cases[] = {
      {"drafts fill the first page",
       false,
       {{"GET", first, 200, drafts, next(second)}, {"GET", second, 200, final, next(third)}},
       "v1.9",
       {first, second}},
      {"skipped pre-releases fill two pages",
       true,
       {{"GET", first, 200, drafts, next(second)}, {"GET", second, 200, pre, next(third)}, {"GET", third, 200, final}},
       "v1.9",
       {first, second, third}},
      {"pre-releases count without the switch",
       false,
       {{"GET", first, 200, drafts, next(second)}, {"GET", second, 200, pre, next(third)}},
       "v2rc1",
       {first, second}},
      {"a release on the first page ends the search",
       false,
       {{"GET", first, 200, final, next(second)}},
       "v1.9",
       {first}},
      {"the last page without a release",
       false,
       {{"GET", first, 200, drafts, next(second)}, {"GET", second, 200, "[]"}},
       "",
       {first, second}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::FakeTransport fake(c.routes);
    EXPECT_EQ(versions::GetLatestGitHubRelease(fake, api, "acme/w", "morvane", "tok", c.skipPrereleases), c.tag);
    std::vector<std::string> asked;
    for (const auto& r : fake.sent) {
      asked.push_back(r.url);
      // Each followed page is sent the credentials too, which is why a next link may not lead away
      // from the API address.
      EXPECT_EQ(testsupport::auth(r), "basic morvane:tok");
    }
    EXPECT_EQ(asked, c.asked);
  }

  // A failure on a later page ends the process as well; an empty tag there would wrongly read as
  // "no release". The first link differs from a valid one only in its host.
  struct Failure {
    std::vector<testsupport::Route> routes;
    const char* message;
  } failures[] = {
      {{{"GET", first, 200, drafts, next("https://elsewhere.test/api/v3/repos/acme/w/releases?page=2")}},
       "Could not get the most recent release - GET https://elsewhere.test/.*: refusing to follow a link outside "
       "https://ghe.test/api/v3"},
      {{{"GET", first, 200, drafts, next(second)}, {"GET", second, 502, R"({"message":"Bad gateway"})"}},
       "Could not get the most recent release - GET .*page=2: 502"},
      {{{"GET", first, 200, drafts, next(second)}, {"GET", second, 200, R"({"tag_name":"v1"})"}},
       "Could not get the most recent release - GET .*page=2.*expected a JSON array"},
  };
  for (const auto& f : failures) {
    testsupport::FakeTransport fake(f.routes);
    EXPECT_EXIT_REQUEST(versions::GetLatestGitHubRelease(fake, api, "acme/w", "morvane", "tok"), 1, f.message);
  }
}

TEST(PackageName, FirstBranchWithAFileInServiceOrder) {
  // The replies are, in order, the branch list, no file on develop, and the file on feature/x. The
  // fourth would yield from-master, and is left over because the search stops at the first file
  // found.
  Server srv({Server::json(200, R"([{"name":"develop"},{"name":"feature/x"},{"name":"master"}])"),
              Server::json(404, R"({"message":"Not Found"})"),
              Server::json(200, fileJson("[tool.poetry]\nname = \"example-package\"\nversion = \"1.0\"\n")),
              Server::json(200, fileJson("[tool.poetry]\nname = \"from-master\"\n"))});
  ApiAt api(srv);
  EXPECT_EQ(versions::GetPackageNameForRepository(api.transport, api.url, "acme/pkg", "morvane", "tok"),
            "example-package");
  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 3u);  // master is never asked
  EXPECT_EQ(seen[0].head.rfind("GET /repos/acme/pkg/branches HTTP", 0), 0u);
  EXPECT_EQ(seen[1].head.rfind("GET /repos/acme/pkg/contents/pyproject.toml?ref=develop HTTP", 0), 0u);
  // The slash in the branch name has to be percent-encoded to travel as a query value.
  EXPECT_EQ(seen[2].head.rfind("GET /repos/acme/pkg/contents/pyproject.toml?ref=feature%2Fx HTTP", 0), 0u);
}

TEST(PackageName, UnusableFilesEndTheProcessNamingTheCause) {
  // A 404 moves on to the next branch, but a file that is there and cannot be used is an error.
  // The messages tell the steps apart: listing branches, decoding the content, parsing the TOML,
  // finding the key and checking that it is a text.
  struct Case {
    std::vector<testing_http::Reply> replies;
    const char* message;
  } cases[] = {
      {{Server::json(200, R"([{"name":"master"}])"), Server::json(200, fileJson("[tool.poetry\nname ="))},
       "Could not parse pyproject.toml - "},
      {{Server::json(200, R"([{"name":"master"}])"), Server::json(200, fileJson("[tool.other]\nname = \"x\"\n"))},
       "pyproject.toml of repository acme/pkg has no key tool.poetry.name"},
      {{Server::json(200, R"([{"name":"master"}])"), Server::json(200, fileJson("[tool.poetry]\nname = 5\n"))},
       "tool.poetry.name in pyproject.toml of repository acme/pkg is not a text"},
      {{Server::json(200, "[]")}, "Could not find pyproject.toml on any branch of repository acme/pkg"},
      {{Server::json(500, "{}")}, "Could not list the branches of acme/pkg - GET .*/branches: 500"},
      {{Server::json(200, R"([{"name":"master"}])"), Server::json(200, R"({"content": 1})")},
       "Could not get the contents of pyproject.toml on branch 'master' - .*cannot decode"},
  };
  for (auto& c : cases) {
    EXPECT_EXIT_REQUEST(
        {
          Server srv(c.replies);
          ApiAt api(srv);
          versions::GetPackageNameForRepository(api.transport, api.url, "acme/pkg", "morvane", "tok");
        },
        1, c.message);
  }
}

}  // namespace
