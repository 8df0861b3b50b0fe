/*
 * Pins down how version texts are parsed, printed, incremented and ranked. NewVersion is lenient
 * and takes numbers out of surrounding text, whereas ValidPEP440 judges the whole text. A parsed
 * version prints as it was written until it is changed, and from then on prints from its parts.
 * Lists hold shared records, which is why sorting or incrementing through one list can be seen
 * through another.
 */
#include "versions/pep440Version.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>

namespace versions {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// printed is the text straight after parsing and afterIncrement the text after one
// IncrementPhaseNumber, which shows both ways of printing for the same input.
struct Case {
  std::string input;
  int64_t major, minor, patch;
  std::string phase;
  int64_t phaseNumber;
  std::string printed;
  std::string afterIncrement;
};

TEST(NewVersion, ParsesPrintsAndIncrements) {
  // Missing parts count as 0, and numbers too large for int64_t stop at kMax instead of wrapping.
  // A phase counts when it is lowercase, follows directly or after a dot, and has a number:
  // 1.2.3.rc1 has one, while 1.2.3-rc1, 1.2.3RC1 and 1.2.3rc do not.
  const Case cases[] = {
      {"1.2.3", 1, 2, 3, "", 0, "1.2.3", "1.2.3"},
      {"1.2", 1, 2, 0, "", 0, "1.2", "1.2.0"},
      {"7", 7, 0, 0, "", 0, "7", "7.0.0"},
      {"1.2.3rc1", 1, 2, 3, "rc", 1, "1.2.3rc1", "1.2.3rc2"},
      {"1.2.3.dev4", 1, 2, 3, "dev", 4, "1.2.3.dev4", "1.2.3dev5"},
      {"1.2.3.rc1", 1, 2, 3, "rc", 1, "1.2.3.rc1", "1.2.3rc2"},
      {"1.2.3a1b2", 1, 2, 3, "a", 1, "1.2.3a1b2", "1.2.3a2"},
      {"1.2post7", 1, 2, 0, "post", 7, "1.2post7", "1.2.0post8"},
      {"v1.2.3", 1, 2, 3, "", 0, "v1.2.3", "1.2.3"},
      {"v1.2.3rc1", 1, 2, 3, "rc", 1, "v1.2.3rc1", "1.2.3rc2"},
      {"1.2.3-rc1", 1, 2, 3, "", 0, "1.2.3-rc1", "1.2.3"},
      {"1.2.3.4", 1, 2, 3, "", 0, "1.2.3.4", "1.2.3"},
      {"rc1", 1, 0, 0, "", 0, "rc1", "1.0.0"},
      {"01.02.03", 1, 2, 3, "", 0, "01.02.03", "1.2.3"},
      {"1.2.3rc", 1, 2, 3, "", 0, "1.2.3rc", "1.2.3"},
      {"1.2.3.post", 1, 2, 3, "", 0, "1.2.3.post", "1.2.3"},
      {"1.2.3RC1", 1, 2, 3, "", 0, "1.2.3RC1", "1.2.3"},
      {"1..2", 1, 0, 0, "", 0, "1..2", "1.0.0"},
      {"release-2024.10 final", 2024, 10, 0, "", 0, "release-2024.10 final", "2024.10.0"},
      {"99999999999999999999.1.18446744073709551616", kMax, 1, kMax, "", 0,
       "99999999999999999999.1.18446744073709551616", "9223372036854775807.1.9223372036854775807"},
      {"9223372036854775807.9223372036854775808", kMax, kMax, 0, "", 0, "9223372036854775807.9223372036854775808",
       "9223372036854775807.9223372036854775807.0"},
      {"1.0.0dev00000000000000000000000000042", 1, 0, 0, "dev", 42, "1.0.0dev00000000000000000000000000042",
       "1.0.0dev43"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = NewVersion(c.input);
    ASSERT_TRUE(r) << r.error();
    auto& v = **r;
    EXPECT_EQ(v.Major, c.major);
    EXPECT_EQ(v.Minor, c.minor);
    EXPECT_EQ(v.Patch, c.patch);
    EXPECT_EQ(v.Phase, c.phase);
    EXPECT_EQ(v.PhaseNumber, c.phaseNumber);
    EXPECT_EQ(v.ToString(), c.printed);
    // Incrementing drops the original spelling: 1.2.3.dev4 becomes 1.2.3dev5, without the dot, and
    // 1.2 becomes 1.2.0. Without a phase the number still rises but is not printed.
    v.IncrementPhaseNumber();
    EXPECT_EQ(v.PhaseNumber, c.phaseNumber + 1);
    EXPECT_EQ(v.ToString(), c.afterIncrement);
  }
}

TEST(NewVersion, FailsWithoutDigits) {
  // The last input uses full-width digits, which do not count as digits here.
  for (std::string input : {"abc", "", "v.rc.dev", "１.２"}) {
    auto r = NewVersion(input);
    EXPECT_FALSE(r) << input;
    EXPECT_EQ(r.error(), "Could not parse version " + input);
  }
}

TEST(ValidPEP440, WholeTextMustBeAVersion) {
  // A local label after + may be any word, as in 1.0.0+hunter2, so passing this check does not
  // mean the text is free of other content.
  for (const char* ok : {"1", "1.0.0", "v1.2", "1!2.0", "1.0.0rc1", "1.1.0.rc1", "1.0-beta.2", "1.0.post1", "1.0-3",
                         "1.0.dev4", "2.0.0dev3", "1.0+local.7", "1.0.0+hunter2", " 1.0 "})
    EXPECT_TRUE(versions::ValidPEP440(ok)) << ok;
  for (const char* bad :
       {"", "hunter2", "s3cret-1.0", "1.0 beta", "nightly", "1.0.0-hotfix", "1..0", "1.0+", "v", "pa/ss+w\"rd1"})
    EXPECT_FALSE(versions::ValidPEP440(bad)) << bad;
}

TEST(PEP440Version, ChangedVersionPrintsItsParts) {
  EXPECT_EQ(makeVersion(1, 2, 3, "dev", 5).ToString(), "1.2.3dev5");
  EXPECT_EQ(makeVersion(1, 2, 3, "", 5).ToString(), "1.2.3");
  EXPECT_EQ(makeVersion(0, 0, 0, "", 0).ToString(), "0.0.0");
}

// The parse result is dereferenced unchecked, so each text passed in must contain a digit.
VersionList parseAll(std::initializer_list<const char*> texts) {
  VersionList out;
  for (const char* t : texts) out.push_back(*NewVersion(t));
  return out;
}

std::vector<std::string> texts(const VersionList& l) {
  std::vector<std::string> out;
  for (const auto& v : l) out.push_back(v->ToString());
  return out;
}

TEST(ByRecency, LessTable) {
  struct Pair {
    const char* a;
    const char* b;
    std::optional<bool> aFirst;  // nullopt: equal rank
  };
  // Major, minor and patch compare as numbers, so 1.9.0 comes before 1.10.0. For equal triples a
  // version with a phase, even post, comes before the plain one, and two phased versions compare
  // by number alone: rc1 precedes dev2, while dev1 and rc1 tie.
  const Pair pairs[] = {
      {"1.9.0", "1.10.0", true},      {"1.2.3", "2.0.0", true},          {"1.99.99", "2.0.0", true},
      {"1.2.3", "1.2.4", true},       {"1.2.3rc1", "1.2.3", true},       {"1.2.3post1", "1.2.3", true},
      {"1.2.3dev9", "1.2.3", true},   {"1.2.3rc1", "1.2.3dev2", true},   {"1.2.3dev1", "1.2.3rc1", std::nullopt},
      {"1.2", "1.2.0", std::nullopt}, {"v1.2.3", "1.2.3", std::nullopt}, {"1.2.3rc5", "1.2.4a1", true},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(std::string(p.a) + " vs " + p.b);
    auto list = parseAll({p.a, p.b});
    ByRecency by(list);
    ASSERT_EQ(by.Len(), 2u);
    // A tie means that Less is false in both directions, which a sort needs in order to treat the
    // two as equivalent.
    if (!p.aFirst) {
      EXPECT_FALSE(by.Less(0, 1));
      EXPECT_FALSE(by.Less(1, 0));
    } else {
      EXPECT_EQ(by.Less(0, 1), *p.aFirst);
      EXPECT_EQ(by.Less(1, 0), !*p.aFirst);
    }
    by.Swap(0, 1);
    EXPECT_EQ(list[0]->ToString(), p.b);
  }
}

TEST(ByRecency, IncrementedPlainVersionRanksByItsHiddenNumber) {
  auto list = parseAll({"1.2.3", "1.2.3"});
  // Record 0 now carries the number 1 without a phase, so it ranks after the untouched record
  // although both print as 1.2.3.
  list[0]->IncrementPhaseNumber();
  ByRecency by(list);
  EXPECT_TRUE(by.Less(1, 0));
  EXPECT_EQ(list[0]->ToString(), "1.2.3");
}

TEST(ByRecency, SortsAscendingWhateverTheInputOrder) {
  std::vector<std::string> input = {"1.2.3", "1.2.3post1", "1.2.3rc2", "1.2.4dev1"};
  const std::vector<std::string> expected = {"1.2.3post1", "1.2.3rc2", "1.2.3", "1.2.4dev1"};
  // next_permutation stops after the last arrangement in order, so starting from the sorted one is
  // what makes the loop try all 24.
  std::sort(input.begin(), input.end());
  do {
    VersionList list;
    for (const auto& t : input) list.push_back(*NewVersion(t));
    sortByRecency(list);
    EXPECT_EQ(texts(list), expected);
  } while (std::next_permutation(input.begin(), input.end()));
}

TEST(ByRecency, EqualRanksMayEndInEitherOrder) {
  auto list = parseAll({"1.2.3dev1", "1.2.3rc1", "1.0.0"});
  sortByRecency(list);
  EXPECT_EQ(list[0]->ToString(), "1.0.0");
  // The two tied versions may come out either way round, so their texts are sorted before the
  // comparison.
  auto rest = std::vector<std::string>{list[1]->ToString(), list[2]->ToString()};
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::string>{"1.2.3dev1", "1.2.3rc1"}));
}

TEST(PEP440Version, ListsShareTheirRecords) {
  auto list = parseAll({"1.0.0rc1", "1.0.0rc4"});
  // Copying the list copies pointers, not versions. Sorting the copy leaves the order of the first
  // list alone, but incrementing rc4 through the copy turns the shared record into rc5 for both.
  VersionList copy = list;
  sortByRecency(copy);
  copy.back()->IncrementPhaseNumber();
  EXPECT_EQ(list[1]->ToString(), "1.0.0rc5");
}

}  // namespace
}  // namespace versions
