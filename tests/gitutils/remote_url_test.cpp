#include <gtest/gtest.h>

#include "gitutils/gitutils.hpp"

TEST(RemoteUrl, RepositoryNameFromEveryForm) {
  struct Case {
    const char* url;
    const char* name;
  } cases[] = {
      {"https://github.com/acme/widget.git", "acme/widget"},
      {"https://github.com/acme/widget", "acme/widget"},
      {"git@github.com:acme/widget.git", "acme/widget"},
      {"github.com:acme/widget.git", "acme/widget"},
      {"ssh://git@github.com/acme/widget", "acme/widget"},
      {"ssh://git@github.com:2222/acme/widget.git", "acme/widget"},
      {"git://example.org/acme/widget.git", "acme/widget"},
      {"https://user:p%40ss@host.example/acme/widget.git?x=1#frag", "acme/widget"},
      {"http://[::1]:8080/acme/widget.git", "acme/widget"},
      {"https://host/a%20b/c.git", "a b/c"},
      {"/srv/git/widget.git", "srv/git/widget"},
      {"file:///srv/git/widget.git", "srv/git/widget"},
      {"../widget.git", "../widget"},
      // ".git" only at the very end, before the slashes are trimmed.
      {"https://github.com/acme/widget.git/", "acme/widget.git"},
      {"https://github.com/acme/widget.git.git", "acme/widget.git"},
      {"https://github.com//acme/widget//", "acme/widget"},
      // A colon after a slash does not make an scp-like address.
      {"/tmp/a:b/c.git", "tmp/a:b/c"},
      {"git@host:path/with@sign.git", "path/with@sign"},
      {"https://github.com", ""},
      {"git@github.com:/", ""},
  };
  for (const auto& c : cases) {
    auto path = gitutils::remoteUrlPath(c.url);
    ASSERT_TRUE(path.has_value()) << c.url;
    EXPECT_EQ(gitutils::repositoryNameFromPath(*path), c.name) << c.url;
  }
}

TEST(RemoteUrl, UnparsableUrls) {
  for (const char* url : {"", "https://exa mple.com/acme/widget", "https://host:abc/acme/widget",
                          "https://host/acme/%zz", "https://host/acme/%4", "1http://host/acme/widget",
                          "https://host/acme\n/widget", "ssh://us er@host/acme/widget", "https://[::1/acme"})
    EXPECT_FALSE(gitutils::remoteUrlPath(url).has_value()) << url;
}
