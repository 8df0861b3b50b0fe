/*
 * Table-driven checks of the string helpers: trimming by a chosen set of bytes, lowercasing,
 * joining, reading the environment and quoting text the way Go does. Inputs and expected results
 * are spelled as raw bytes where UTF-8 matters, so the outcome does not hang on the encoding of
 * the source or on a locale.
 */
#include "util/strings.hpp"

#include <gtest/gtest.h>

#include "../support/test_support.hpp"

TEST(Strings, Trim) {
  struct Case {
    // One row drives two calls: both is what trim returns and right what trimRight returns, so "
    // a b \n" must keep its leading blanks in right.
    std::string_view in, chars, both, right;
  };
  const Case cases[] = {
      {"", util::kSpace, "", ""},
      {" \t\n\r\v\f", util::kSpace, "", ""},
      {"  a b \n", util::kSpace, "a b", "  a b"},
      {"x", util::kSpace, "x", "x"},
      // Only the bytes asked for: a form feed stays when just blanks go.
      {"\f a \t\r", " \t\r", "\f a", "\f a"},
      {"\xc2\xa0"
       "a",
       util::kSpace,
       "\xc2\xa0"
       "a",
       "\xc2\xa0"
       "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(util::trim(c.in, c.chars), c.both);
    EXPECT_EQ(util::trimRight(c.in, c.chars), c.right);
  }
}

TEST(Strings, LowerTouchesOnlyAsciiLetters) {
  // The bytes @ [ ` { sit directly beside the ranges A-Z and a-z, so a range check that is off by
  // one would change one of them.
  EXPECT_EQ(util::lower("AbZ@[`{09-_"), "abz@[`{09-_");
  // UTF-8 bytes pass unchanged; no locale may fold them.
  EXPECT_EQ(util::lower("\xc3\x84"
                        "X"),
            "\xc3\x84"
            "x");
}

TEST(Strings, Join) {
  EXPECT_EQ(util::join({}, ", "), "");
  EXPECT_EQ(util::join({"a"}, ", "), "a");
  EXPECT_EQ(util::join({"a", "", "c"}, ", "), "a, , c");
}

TEST(Strings, EnvIsEmptyWhenUnset) {
  testsupport::EnvGuard g{{"TARNWICK_STRINGS_TEST_SET", "v"},
                          {"TARNWICK_STRINGS_TEST_EMPTY", ""},
                          {"TARNWICK_STRINGS_TEST_UNSET", std::nullopt}};
  EXPECT_EQ(util::env("TARNWICK_STRINGS_TEST_SET"), "v");
  // A variable set to nothing and one that is unset read the same, so a caller of env cannot tell
  // them apart.
  EXPECT_EQ(util::env("TARNWICK_STRINGS_TEST_EMPTY"), "");
  EXPECT_EQ(util::env("TARNWICK_STRINGS_TEST_UNSET"), "");
}

TEST(GoQuote, EscapesControlsAndBadBytesKeepsText) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\t\n\r\a\b\f\v", "\"\\t\\n\\r\\a\\b\\f\\v\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {std::string("\0", 1), "\"\\x00\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"\xc2\x85", "\"\\u0085\""},              // a C1 control
      {"\xff\xc3", "\"\\xff\\xc3\""},           // invalid and truncated
      {"\xc0\xaf", "\"\\xc0\\xaf\""},           // overlong
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // a surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(util::goQuote(c.in), c.want) << c.want;
}
