#include "githubutils/client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "../http/test_server.hpp"
#include "../support/fake_transport.hpp"
#include "../support/test_support.hpp"
#include "githubutils/pull_requests.hpp"
#include "githubutils/repositories.hpp"
#include "http/client.hpp"

using testing_http::Server;

namespace {

// A client of the scripted server over a connection of its own.
struct ApiClient {
  explicit ApiClient(const Server& srv, const std::string& token = "tok")
      : client(githubutils::GetGitHubClientOAuth2(transport, srv.url(""), token)) {}
  http::Client transport;
  githubutils::Client client;
};

TEST(GitHubDecode, RecordsTakeOnlyTheirFieldsAndRejectWrongTypes) {
  using githubutils::decode;
  using nlohmann::json;
  auto pr = decode<githubutils::PullRequest>(json::parse(R"({"number": 7, "url": "u", "head": {"x": 1}})"));
  ASSERT_TRUE(pr) << pr.error();
  EXPECT_EQ(pr->number, 7);
  EXPECT_EQ(pr->url, "u");

  auto empty = decode<githubutils::PullRequest>(json::parse(R"({"number": null})"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->number, 0);
  EXPECT_EQ(empty->url, "");
  // Missing and null members keep what the record had.
  auto kept = decode(json::parse(R"({"number": null, "url": "new"})"), githubutils::PullRequest{4, "old"});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->number, 4);
  EXPECT_EQ(kept->url, "new");

  struct Bad {
    const char* text;
    const char* reason;
  } bad[] = {
      {R"({"number": "7"})", "\"number\" is a string"},
      {R"({"number": 1.5})", "\"number\" is a number"},
      {R"({"url": 3})", "\"url\" is a number"},
      {R"([1])", "expected a JSON object, got array"},
  };
  for (const auto& b : bad) {
    auto p = decode<githubutils::PullRequest>(json::parse(b.text));
    EXPECT_FALSE(p) << b.text;
    EXPECT_NE(p.error().find(b.reason), std::string::npos) << b.text << " -> " << p.error();
  }

  using githubutils::decodeList;
  auto releases = decodeList<githubutils::Release>(json::parse(R"([{"tag_name": "v2"}, {"tag_name": null}])"));
  ASSERT_TRUE(releases);
  ASSERT_EQ(releases->size(), 2u);
  EXPECT_EQ((*releases)[0].tagName, "v2");
  EXPECT_EQ((*releases)[1].tagName, "");
  EXPECT_FALSE(decodeList<githubutils::Release>(json::parse(R"({"message": "Not Found"})")));
  EXPECT_FALSE(decodeList<githubutils::Release>(json::parse(R"([{"tag_name": "v1"}, "x"])")));
}

TEST(GitHubDecode, FileContentIsBase64WithLineBreaks) {
  githubutils::FileContent f{"W3Rvb2wu\ncG9ldHJ5\nXQo=\n", "base64"};
  EXPECT_EQ(githubutils::fileBytes(f).value_or("?"), "[tool.poetry]\n");
  EXPECT_EQ(githubutils::fileBytes({"plain", ""}).value_or("?"), "plain");
  EXPECT_FALSE(githubutils::fileBytes({"!!!", "base64"}).ok());
}

TEST(GitHubCall, ErrorTextsNameRequestStatusAndMessage) {
  http::Limits lim = http::limits();
  lim.retries = 0;
  http::setLimits(lim);
  Server srv({Server::json(404, R"({"message":"Not Found","documentation_url":"d"})"),
              Server::json(422, R"({"message":"Validation Failed","errors":[{"resource":"Issue","field":"body",)"
                                R"("code":"missing_field"}]})"),
              {"HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/html\r\nContent-Length: 6\r\n\r\n<html>"},
              Server::json(200, "not json")});
  ApiClient api(srv);
  auto& c = api.client;
  auto r = githubutils::call(c, "GET", "/repos/a/b");
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.error.hasResponse);
  EXPECT_EQ(r.error.status, 404);
  EXPECT_EQ(r.error.text, "GET " + c.baseUrl + "/repos/a/b: 404 Not Found");

  r = githubutils::call(c, "POST", "/repos/a/b/issues/1/comments", {}, nlohmann::json{{"x", 1}});
  EXPECT_EQ(r.error.text, "POST " + c.baseUrl +
                              "/repos/a/b/issues/1/comments: 422 Validation Failed [Issue body "
                              "missing_field]");
  r = githubutils::call(c, "GET", "/x", {{"q", "a b"}});
  EXPECT_EQ(r.error.text, "GET " + c.baseUrl + "/x?q=a+b: 502 Bad Gateway");
  r = githubutils::call(c, "GET", "/y");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.text, "GET " + c.baseUrl + "/y: 200 response is not valid JSON");
  EXPECT_EQ(srv.connections(), 1);

  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_NE(seen[0].head.find("Accept: application/vnd.github.v3+json"), std::string::npos);
  EXPECT_NE(seen[0].head.find("Authorization: Bearer tok"), std::string::npos);
  EXPECT_NE(seen[1].head.find("Content-Type: application/json"), std::string::npos);
  EXPECT_EQ(seen[1].body, R"({"x":1})");
}

TEST(GitHubCall, DeeplyNestedErrorsAreNamedByTypeNotWalked) {
  // Two million levels: writing them out recursed until the stack ran out.
  constexpr size_t kDepth = 2'000'000;
  std::string body = R"({"message":"Validation Failed","errors":[)";
  body += std::string(kDepth, '[') + std::string(kDepth, ']');
  body += R"(,{"nested":{"a":[1]},"code":"invalid"},7,"s"]})";
  testsupport::FakeTransport fake({{"POST", "https://api.test/repos/a/b/dispatches", 422, body}});
  auto c = githubutils::GetGitHubClientOAuth2(fake, "https://api.test", "tok");
  auto r = githubutils::CreateDispatchEvent(c, "a", "b", "go");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.text,
            "POST https://api.test/repos/a/b/dispatches: 422 Validation Failed [array; invalid; 7; \"s\"]");
}

// "There is none" comes only from an answer that says so; a failed request
// is an error, never an empty answer.
TEST(GitHubQueries, NoneOnlyFromAnAnswerAndPathsAreEscaped) {
  http::Limits lim = http::limits();
  lim.retries = 0;
  http::setLimits(lim);
  Server srv({Server::json(404, R"({"message":"Not Found"})"),                      // branch
              Server::json(500, R"({"message":"Server Error"})"),                   // branch
              Server::json(200, "[]"),                                              // commits
              Server::json(404, R"({"message":"Not Found"})"),                      // commits
              Server::json(200, R"([{"sha": 12}])"),                                // commits, wrong type
              Server::json(502, "<html>"),                                          // commits
              Server::json(200, R"([{"number": 3, "url": "u3"}, {"number": 4}])"),  // pulls
              Server::json(200, "[]"),                                              // pulls
              Server::json(200, R"({"message": "odd"})"),                           // pulls, not a list
              Server::json(403, R"({"message":"API rate limit exceeded"})", "x-ratelimit-remaining: 0\r\n"),
              Server::json(404, R"({"message":"Not Found"})"),          // repository
              Server::json(401, R"({"message":"Bad credentials"})")});  // repository
  ApiClient api(srv);
  auto& c = api.client;
  githubutils::Repository repo{"acme/my repo"};
  auto branch = githubutils::RepoContainsBranch(c, repo, "feature/x");
  EXPECT_TRUE(branch.ok());
  EXPECT_FALSE(*branch);
  branch = githubutils::RepoContainsBranch(c, repo, "b");
  EXPECT_EQ(branch.error(), "GET " + c.baseUrl + "/repos/acme/my%20repo/branches/b: 500 Server Error");

  for (const char* ref : {"empty", "gone"}) {
    auto none = githubutils::GetLatestCommit(c, "acme", "widget", ref);
    EXPECT_TRUE(none.ok()) << ref << ": " << none.error();
    EXPECT_FALSE(none->has_value()) << ref;
  }
  auto bad = githubutils::GetLatestCommit(c, "acme", "widget", "master");
  EXPECT_NE(bad.error().find("cannot decode response"), std::string::npos) << bad.error();
  bad = githubutils::GetLatestCommit(c, "acme", "widget", "master");
  EXPECT_NE(bad.error().find(": 502 Bad Gateway"), std::string::npos) << bad.error();

  auto pulls = githubutils::GetPullRequestsByBranch(c, "acme", "widget", "feature/x");
  ASSERT_TRUE(pulls.ok()) << pulls.error();
  ASSERT_EQ(pulls->size(), 2u);
  EXPECT_EQ((*pulls)[0].number, 3);
  pulls = githubutils::GetPullRequestsByBranch(c, "acme", "widget", "b");
  EXPECT_TRUE(pulls.ok() && pulls->empty());
  pulls = githubutils::GetPullRequestsByBranch(c, "acme", "widget", "b");
  EXPECT_NE(pulls.error().find("expected a JSON array"), std::string::npos) << pulls.error();
  pulls = githubutils::GetPullRequestsByBranch(c, "acme", "widget", "b");
  EXPECT_NE(pulls.error().find(": 403 API rate limit exceeded"), std::string::npos) << pulls.error();

  auto found = githubutils::GetRepository(c, "acme", "gone");
  EXPECT_TRUE(found.ok());
  EXPECT_FALSE(found->has_value());
  found = githubutils::GetRepository(c, "acme", "widget");
  EXPECT_NE(found.error().find(": 401 Bad credentials"), std::string::npos) << found.error();

  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 12u);
  EXPECT_EQ(seen[0].head.rfind("GET /repos/acme/my%20repo/branches/feature%2Fx HTTP", 0), 0u) << seen[0].head;
  EXPECT_EQ(seen[2].head.rfind("GET /repos/acme/widget/commits?sha=empty HTTP", 0), 0u) << seen[2].head;
  EXPECT_EQ(seen[6].head.rfind("GET /repos/acme/widget/pulls?state=open&head=acme%3Afeature%2Fx&base=master HTTP", 0),
            0u)
      << seen[6].head;
}

TEST(GitHubQueries, ContentsPathKeepsItsSlashes) {
  Server srv({Server::json(404, R"({"message":"Not Found"})")});
  ApiClient api(srv);
  auto& c = api.client;
  auto r = githubutils::GetContents(c, "acme", "widget", "docs/Dockerfile", "ABCD-123");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.status, 404);
  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].head.rfind("GET /repos/acme/widget/contents/docs/Dockerfile?ref=ABCD-123 HTTP", 0), 0u);
}

TEST(GitHubQueries, RepoHasAPullRequestWithoutTokenExitsTwo) {
  testsupport::FakeTransport transport;
  EXPECT_EXIT_REQUEST(
      (void)githubutils::RepoHasAPullRequest(transport, "https://api.example", "acme", "widget", "b", ""), 2,
      "No GitHub token specified");
  EXPECT_TRUE(transport.sent.empty());
}

}  // namespace
