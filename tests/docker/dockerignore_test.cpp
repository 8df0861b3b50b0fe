/*
 * Checks how .dockerignore text decides which paths stay out of a build context. Text is parsed
 * into a list of patterns, the list is compiled into a matcher that can refuse it, and the matcher
 * then answers for single paths and for whole directories. Most of the matching rules sit in one
 * table that runs as a parameterized test, one case per row. Patterns and paths are compared as
 * bytes, and the order of the patterns matters.
 */
#include "docker/dockerignore.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace docker {
namespace {

// The byte order mark is dropped first, so line one still counts as a comment. The check for "#"
// comes before blanks are trimmed, which is why " # not a comment" survives as a pattern. Paths
// are cleaned and lose their outer slashes: "./build/../out" becomes "out", and a lone "."
// vanishes.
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
  // A lone "!" is kept so that the matcher refuses it as the Docker CLI does.
  EXPECT_EQ(parseDockerignore(text), (std::vector<std::string>{"*.log", "secret", "out", "!keep.log", "!",
                                                               "# not a comment after blanks", "a/**/b"}));
}

TEST(DockerignoreTest, ReportsLinesThatAreNotUtf8) {
  std::vector<int> bad;
  // Line numbers start at 1. The offending lines are reported but still returned as patterns, as
  // the matches below show.
  auto patterns = parseDockerignore("ok\n\xE9t\xE9\ncaf\xC3\xA9\n\xFF*\n", &bad);
  EXPECT_EQ(bad, (std::vector<int>{2, 4}));
  auto m = PatternMatcher::compile(patterns);
  ASSERT_TRUE(m) << m.error();
  EXPECT_TRUE(m->excluded("\xE9t\xE9"));  // byte for byte
  EXPECT_FALSE(m->excluded("\xC3\xA9t\xC3\xA9"));
  // The literal is split because a hex escape takes in every hex digit that follows, and "abc"
  // would become part of it.
  EXPECT_TRUE(
      m->excluded("\xFF"
                  "abc"));
  EXPECT_TRUE(m->excluded("caf\xC3\xA9"));
}

struct MatchCase {
  // In file order, since a later line can overturn an earlier one.
  std::vector<std::string> patterns;
  const char* path;
  bool excluded;
};

// GoogleTest finds this by its name and argument type; without it, a failing case would be shown
// as the raw bytes of the struct.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.path; }

class MatchTable : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchTable, Matches) {
  const auto& c = GetParam();
  auto m = PatternMatcher::compile(c.patterns);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->excluded(c.path), c.excluded) << c.path;
}

// In general the last line that matches the path or one of its parents wins. With "*.md",
// "!README*.md", "README-secret.md", the file README-secret.md matches all three and is excluded
// by the last, while README-public.md stops at the second and is kept. A single "*" or "?" does
// not cross a slash.
const MatchCase kMatches[] = {
    {{".env"}, ".env", true},
    {{".env"}, "sub/.env", false},
    {{"*.md"}, "README.md", true},
    // "**" is whole path segments, never part of a name.
    {{"**/.*"}, "keep.txt", false},
    {{"**/.*"}, "package.json", false},
    {{"**/.*"}, ".hidden", true},
    {{"**/.*"}, "a/b/.hidden", true},
    {{"**/.env"}, "prod.env", false},
    {{"**/.env"}, "a/.env", true},
    {{"**/data"}, "metadata", false},
    {{"**/data"}, "metadata/x", false},
    {{"**/data"}, "a/data/x", true},
    {{"**/logs"}, "catalogs", false},
    {{"x/**/y"}, "x/zy", false},
    {{"x/**/y"}, "x/y", true},
    {{"x/**/y"}, "x/q/r/y", true},
    {{"**/?"}, "ab", false},
    {{"**/?"}, "a", true},
    {{"**/?"}, "ab/c", true},
    {{"**.env"}, "prod.env", false},  // the current CLI's shortcut says true; the rule says false
    {{"*", "!**/package.json"}, "oldpackage.json", true},
    {{"*", "!**/package.json"}, "package.json", false},
    // Literal patterns compare literally, glob ones keep the CLI's regexp quirks.
    {{"^keep.txt"}, "keep.txt", false},
    {{"^keep.txt"}, "^keep.txt", true},
    {{"a+b"}, "aab", false},
    {{"^k*"}, "keep.txt", true},
    // The CLI generations disagree below a re-included or re-excluded
    // parent; the last line matching the path or a parent decides.
    {{"**/*.txt", "!keep"}, "keep/a.txt", false},
    {{"a", "!a/b", "a"}, "a/b/c", true},
    {{"**/b", "!b/keep"}, "b/other", true},
    // Both agree here, even though the rule would say otherwise.
    {{"**/*.txt", "!**/keep"}, "keep/a.txt", true},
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

TEST(DockerignoreTest, BadPatternsAreRefusedWithTheCliMessages) {
  for (const char* bad : {"[a-", "[-]", "[x-]", "[-x]", "[a-b-c]", "ab\\", "[]", "k[\xE9]", "ok/[", "!x[-]"}) {
    // The valid first pattern shows that one bad entry refuses the whole list.
    auto m = PatternMatcher::compile({"fine", bad});
    EXPECT_FALSE(m) << bad;
    EXPECT_EQ(m.error(), "syntax error in pattern") << bad;
  }
  auto bang = PatternMatcher::compile(parseDockerignore("a\n!\n"));
  EXPECT_FALSE(bang);
  EXPECT_EQ(bang.error(), "illegal exclusion pattern: \"!\"");
  // An escaped "-" or "]" is an ordinary member of a class, and a "]" without an opening bracket
  // is accepted as it stands.
  for (const char* good : {"[a-c]", "[^a]", "[\\-]", "[a\\]]", "a]", "\\*", "[*]", "x-y"}) {
    EXPECT_TRUE(PatternMatcher::compile({good}).ok()) << good;
  }
}

TEST(DockerignoreTest, ExcludedDirectoryIsWalkedOnlyForExceptionsBelowIt) {
  auto m = PatternMatcher::compile({"*", "!**/package.json", "!dir/keep"});
  ASSERT_TRUE(m) << m.error();
  EXPECT_TRUE(m->mayReincludeBelow("dir"));
  EXPECT_FALSE(m->mayReincludeBelow("sub"));
  EXPECT_FALSE(m->mayReincludeBelow("di"));
}

TEST(DockerignoreTest, CleanPath) {
  // Empty and "." segments go away and "b/.." cancels out. A ".." above the root is dropped in an
  // absolute path but kept in a relative one, where it still has meaning.
  EXPECT_EQ(cleanSlashPath("./a//b/../c/"), "a/c");
  EXPECT_EQ(cleanSlashPath("/../x"), "/x");
  EXPECT_EQ(cleanSlashPath("../x"), "../x");
  EXPECT_EQ(cleanSlashPath(""), ".");
}

}  // namespace
}  // namespace docker
