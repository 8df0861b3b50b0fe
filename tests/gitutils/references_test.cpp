#include <gtest/gtest.h>

#include "../support/test_support.hpp"
#include "gitutils/gitutils.hpp"

using testsupport::TempDir;
using testsupport::writeFile;

namespace {

const std::string H = "1111111111111111111111111111111111111111";
const std::string O = "2222222222222222222222222222222222222222";

std::vector<std::string> names(const std::vector<gitutils::Reference>& refs) {
  std::vector<std::string> out;
  for (const auto& r : refs) out.push_back(r.name);
  return out;
}

}  // namespace

// Sibling names that sort differently with and without a trailing "/", a
// name both loose and packed with different values, symbolic and annotated
// references: the listing keeps the repository's own order.
TEST(MatchingReferences, ListingOrder) {
  TempDir d;
  writeFile(d / "refs/heads/b.x", H + "\n");
  writeFile(d / "refs/heads/b-x", H + "\n");
  writeFile(d / "refs/heads/b/d", H + "\n");
  writeFile(d / "refs/heads/a", H + "\n");
  writeFile(d / "refs/heads/B", H);  // upper case sorts first, no line end
  writeFile(d / "refs/heads/other", O + "\n");
  writeFile(d / "refs/heads/moved", O + "\n");      // packed value is H: the loose one wins
  writeFile(d / "refs/heads/both", H + "\n");       // packed too: listed once, here
  writeFile(d / "refs/heads/main.lock", H + "\n");  // a lock file is no reference
  writeFile(d / "refs/remotes/origin/HEAD", "ref: refs/remotes/origin/main\n");
  writeFile(d / "refs/tags/v1", std::string(H.size(), 'a') + "\n");
  writeFile(d / "packed-refs", "# pack-refs with: peeled fully-peeled sorted \n" + H + " refs/heads/z\n" + H +
                                   " refs/heads/moved\n" + H + " refs/heads/both\n" + O + " refs/tags/annotated\n^" +
                                   H + "\n" + H + " refs/heads/c\n" +
                                   "1111111111111111111111111111111111111111 refs/remotes/origin/main\n");

  auto found = gitutils::matchingReferences(d.path(), H);
  ASSERT_TRUE(found) << found.error();
  const auto& refs = *found;
  EXPECT_EQ(names(refs), (std::vector<std::string>{"refs/heads/B", "refs/heads/a", "refs/heads/b/d", "refs/heads/b-x",
                                                   "refs/heads/b.x", "refs/heads/both", "refs/heads/z", "refs/heads/c",
                                                   "refs/remotes/origin/main"}));
  for (const auto& r : refs) EXPECT_EQ(r.hash, H);
}

TEST(MatchingReferences, HashComparisonIgnoresCase) {
  TempDir d;
  std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF01";
  writeFile(d / "refs/heads/x", upper + "\n");
  auto refs = gitutils::matchingReferences(d.path(), upper);
  ASSERT_TRUE(refs);
  ASSERT_EQ(refs->size(), 1u);
  EXPECT_EQ((*refs)[0].hash, "abcdef0123456789abcdef0123456789abcdef01");
}

TEST(MatchingReferences, NoRefsAtAll) {
  TempDir d;
  auto refs = gitutils::matchingReferences(d.path(), H);
  ASSERT_TRUE(refs);
  EXPECT_TRUE(refs->empty());
}

TEST(MatchingReferences, BrokenInputFailsTheWholeListing) {
  struct Case {
    std::string loose, packed, wantErr;
  } cases[] = {
      {"garbage\n", "", "reference refs/heads/bad holds no valid object name"},
      {"", "", "reference refs/heads/bad holds no valid object name"},
      {H.substr(1) + "\n", "", "reference refs/heads/bad holds no valid object name"},
      {"-", H + " refs/heads/ok\nnot a packed line\n", "packed-refs line 2 is malformed"},
      {"-", "^" + H + "\n", "packed-refs line 1 is malformed"},
      {"-", H + "refs/heads/nospace\n", "packed-refs line 1 is malformed"},
      {"-", H + " heads/outside\n", "packed-refs line 1 is malformed"},
      {"-", H + " refs/tags/t\n^zz\n", "packed-refs line 2 is malformed"},
  };
  for (const auto& c : cases) {
    TempDir d;
    writeFile(d / "refs/heads/good", H + "\n");
    if (c.loose != "-") writeFile(d / "refs/heads/bad", c.loose);
    if (!c.packed.empty()) writeFile(d / "packed-refs", c.packed);
    auto refs = gitutils::matchingReferences(d.path(), H);
    EXPECT_FALSE(refs) << c.wantErr;
    EXPECT_EQ(refs.error(), c.wantErr);
  }
}

TEST(ShortName, StripsKnownPrefixesOnly) {
  EXPECT_EQ(gitutils::shortName("refs/heads/feature/x"), "feature/x");
  EXPECT_EQ(gitutils::shortName("refs/tags/1.2.0"), "1.2.0");
  EXPECT_EQ(gitutils::shortName("refs/remotes/origin/feature/x"), "origin/feature/x");
  EXPECT_EQ(gitutils::shortName("refs/notes/commits"), "refs/notes/commits");
  EXPECT_EQ(gitutils::shortName("HEAD"), "HEAD");
}
