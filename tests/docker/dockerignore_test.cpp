#include "docker/dockerignore.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace docker {
namespace {

TEST(DockerignoreTest, ParsesLikeTheDockerCli) {
  std::string text =
      "\xEF\xBB\xBF# comment\n"
      "  *.log  \n"
      "\n"
      "/secret/\n"
      "./build/../out\n"
      "! keep.log\n"
      ".\n"
      "!\n"
      " # not a comment after blanks\n"
      "a/**/b\r\n";
  EXPECT_EQ(parseDockerignore(text), (std::vector<std::string>{"*.log", "secret", "out", "!keep.log",
                                                                "# not a comment after blanks", "a/**/b"}));
}

struct MatchCase {
  std::vector<std::string> patterns;
  const char* path;
  bool excluded;
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.path; }

class MatchTable : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchTable, Matches) {
  const auto& c = GetParam();
  std::string err;
  auto m = PatternMatcher::compile(c.patterns, &err);
  ASSERT_TRUE(m) << err;
  EXPECT_EQ(m->excluded(c.path), c.excluded) << c.path;
}

const MatchCase kMatches[] = {
    {{".env"}, ".env", true},
    {{".env"}, "sub/.env", false},
    {{"*.md"}, "README.md", true},
    {{"*.md"}, "docs/README.md", false},
    {{"**/*.go"}, "main.go", true},
    {{"**/*.go"}, "a/b/c.go", true},
    {{"**/*.go"}, "a/b/c.gox", false},
    {{"*/temp*"}, "somedir/temporary.txt", true},
    {{"*/temp*"}, "temporary.txt", false},
    {{"*/*/temp*"}, "somedir/subdir/temporary.txt", true},
    {{"temp?"}, "tempa", true},
    {{"temp?"}, "tempab", false},
    {{"temp?"}, "temp/", false},
    {{"secret"}, "secret/deep/file", true},  // a parent directory matches
    {{"a/**"}, "a/x/y", true},
    {{"a/**"}, "b/a", false},
    {{"a/**/b"}, "a/b", true},
    {{"a/**/b"}, "a/x/y/b", true},
    {{"*.md", "!README*.md", "README-secret.md"}, "README-secret.md", true},
    {{"*.md", "!README*.md", "README-secret.md"}, "README-public.md", false},
    {{"*.md", "README-secret.md", "!README*.md"}, "README-secret.md", false},
    {{"*", "!keep"}, "keep", false},
    {{"*", "!keep"}, "other", true},
    {{"dir", "!dir/keep"}, "dir/keep", false},
    {{"dir", "!dir/keep"}, "dir/drop", true},
    {{"[a-c].txt"}, "b.txt", true},
    {{"[a-c].txt"}, "d.txt", false},
    {{"[^a].txt"}, "a.txt", false},
    {{"file.txt"}, "fileXtxt", false},  // "." is literal
    {{"a+b(c)"}, "a+b(c)", true},
    {{"\\*x"}, "*x", true},
    {{"\\*x"}, "ax", false},
};

INSTANTIATE_TEST_SUITE_P(Patterns, MatchTable, ::testing::ValuesIn(kMatches));

TEST(DockerignoreTest, BadPatternIsAnError) {
  std::string err;
  EXPECT_FALSE(PatternMatcher::compile({"[a-"}, &err));
  EXPECT_EQ(err, "syntax error in pattern [a-");
}

TEST(DockerignoreTest, CleanPath) {
  EXPECT_EQ(cleanSlashPath("./a//b/../c/"), "a/c");
  EXPECT_EQ(cleanSlashPath("/../x"), "/x");
  EXPECT_EQ(cleanSlashPath("../x"), "../x");
  EXPECT_EQ(cleanSlashPath(""), ".");
}

}  // namespace
}  // namespace docker
