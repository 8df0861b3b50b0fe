#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../http/test_server.hpp"
#include "githubutils/client.hpp"
#include "githubutils/comment_body.hpp"
#include "http/client.hpp"

namespace {

size_t characters(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

TEST(CommentBody, MarkerLineMatchesOnlyItsOwnKey) {
  const std::string m = githubutils::StickyMarker("build");
  struct Case {
    std::string body;
    bool found;
  } cases[] = {
      {"report\n" + m, true},
      {m, true},
      {"report\r\n  " + m + " \r\nmore", true},
      {"report " + m, false},
      {"report\n" + githubutils::StickyMarker("build-2"), false},
      {"report\n" + githubutils::StickyMarker("buil"), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(githubutils::HasStickyMarker(c.body, "build"), c.found) << c.body;
}

TEST(CommentBody, KeysAreShortPlainWords) {
  EXPECT_TRUE(githubutils::ValidStickyKey("terraform.plan_v2-x"));
  EXPECT_TRUE(githubutils::ValidStickyKey(std::string(64, 'k')));
  for (const std::string& bad : std::vector<std::string>{"", std::string(65, 'k'), "a b", "a-->", "a\nb", "ä"})
    EXPECT_FALSE(githubutils::ValidStickyKey(bad)) << bad;
}

TEST(CommentBody, FitsTheLimitWithNoteAndMarker) {
  const std::string m = githubutils::StickyMarker("k");
  // Untouched when it fits, the marker on a line of its own.
  EXPECT_EQ(githubutils::FitCommentBody("abc", m, 100).text, "abc\n" + m);
  EXPECT_EQ(githubutils::FitCommentBody("abc\n", m, 100).text, "abc\n" + m);
  EXPECT_EQ(githubutils::FitCommentBody("abc", "", 3).text, "abc");

  // Cut bodies: multi-byte characters are never split, the total never
  // exceeds the limit, and the note tells the truth.
  for (size_t limit : {120u, 200u, 1000u}) {
    for (const std::string& marker : {std::string(), m}) {
      std::string body;
      for (int i = 0; i < 1000; ++i) body += "€x";
      auto f = githubutils::FitCommentBody(body, marker, limit);
      EXPECT_LE(characters(f.text), limit);
      EXPECT_GT(characters(f.text), limit - 3);  // nothing wasted but a digit
      size_t kept = characters(body) - f.charactersLeftOut;
      ASSERT_EQ(f.text.compare(0, f.text.find("\n\n*("), body, 0, f.text.find("\n\n*(")), 0);
      EXPECT_EQ(characters(f.text.substr(0, f.text.find("\n\n*("))), kept);
      EXPECT_NE(f.text.find(std::to_string(f.charactersLeftOut) + " characters left out"), std::string::npos);
      if (!marker.empty()) {
        EXPECT_EQ(f.text.substr(f.text.size() - marker.size()), marker);
      }
    }
  }
}

TEST(GitHubPages, NextLinkIsFoundInAnyOrder) {
  EXPECT_EQ(githubutils::nextPageUrl(R"(<https://x/r?page=2>; rel="next", <https://x/r?page=5>; rel="last")"),
            "https://x/r?page=2");
  EXPECT_EQ(githubutils::nextPageUrl(R"(<https://x/r?page=1>; rel="prev", <https://x/r?page=3>; rel="next")"),
            "https://x/r?page=3");
  EXPECT_EQ(githubutils::nextPageUrl(R"(<https://x/r?page=1>; rel="prev last")"), "");
  EXPECT_EQ(githubutils::nextPageUrl(R"(<https://x/r?page=9>; rel=next)"), "https://x/r?page=9");
  EXPECT_EQ(githubutils::nextPageUrl(R"(<https://x/r?page=9>; rel="nextish")"), "");
  EXPECT_EQ(githubutils::nextPageUrl(""), "");
}

TEST(GitHubPages, LinksOutsideTheApiAreNotFollowed) {
  testing_http::Server srv({testing_http::Server::json(200, "[]")});
  http::Client transport;
  auto c = githubutils::GetGitHubClientOAuth2(transport, srv.url("/api"), "tok");
  for (const std::string& url :
       std::vector<std::string>{"http://127.0.0.1:1/api/x", srv.url("/apix/y"), srv.url("/other")}) {
    auto r = githubutils::callUrl(c, "GET", url);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.text.find("refusing to follow a link outside"), std::string::npos) << url;
  }
  EXPECT_TRUE(srv.seen().empty());
  auto r = githubutils::callUrl(c, "GET", srv.url("/api/repos/a/b/issues/1/comments?page=2"));
  EXPECT_TRUE(r.ok) << r.error.text;
}

}  // namespace
