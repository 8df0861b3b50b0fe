/*
 * Tests the parsers for integers, booleans and a single CSV record, which follow Go's rules. Each
 * returns either a value or an error text. The error texts are compared word for word, since the
 * command line's own messages quote them after the flag's name. Tables pair an input with its
 * expected outcome.
 */
#include "cli/go_parse.hpp"

#include <gtest/gtest.h>

namespace {

TEST(GoNumbers, ParseIntLikeGo) {
  struct Case {
    const char* in;
    bool ok;
    int64_t want;
  };
  // The prefix picks the base: "017" is octal, 1*8 + 7 = 15, and "08" fails because 8 is no octal
  // digit. An underscore must stand between digits or right after a base prefix. The two 19-digit
  // limits are accepted, and one more than the maximum is not.
  Case cases[] = {{"42", true, 42},
                  {"-42", true, -42},
                  {"+7", true, 7},
                  {"0x1F", true, 31},
                  {"0b101", true, 5},
                  {"017", true, 15},
                  {"0o17", true, 15},
                  {"1_000", true, 1000},
                  {"0x_1F", true, 31},
                  {"_1", false, 0},
                  {"1__0", false, 0},
                  {"1_", false, 0},
                  {"", false, 0},
                  {"0x", false, 0},
                  {"08", false, 0},
                  {"-", false, 0},
                  {"9223372036854775807", true, INT64_MAX},
                  {"-9223372036854775808", true, INT64_MIN},
                  {"9223372036854775808", false, 0},
                  {" 1", false, 0}};
  for (const auto& c : cases) {
    auto v = cli::parseGoInt(c.in);
    EXPECT_EQ(v.ok(), c.ok) << c.in;
    // The value is read only if there is one; a wrong outcome is already reported by the check
    // above.
    if (c.ok && v) {
      EXPECT_EQ(*v, c.want) << c.in;
    }
  }
  // Malformed input and a well-formed number that does not fit give different errors.
  EXPECT_EQ(cli::parseGoInt("1.5").error(), "strconv.ParseInt: parsing \"1.5\": invalid syntax");
  EXPECT_EQ(cli::parseGoInt("-99999999999999999999999").error(),
            "strconv.ParseInt: parsing \"-99999999999999999999999\": value out of range");
}

TEST(GoNumbers, ParseBoolTakesGoSpellingsOnly) {
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    auto b = cli::parseGoBool(yes);
    EXPECT_TRUE(b && *b) << yes;
  }
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) {
    auto b = cli::parseGoBool(no);
    EXPECT_TRUE(b && !*b) << no;
  }
  EXPECT_EQ(cli::parseGoBool("yes").error(), "strconv.ParseBool: parsing \"yes\": invalid syntax");
  EXPECT_FALSE(cli::parseGoBool("tRUE"));
}

TEST(GoCSV, OneRecordAsEncodingCsvReadsIt) {
  struct Case {
    const char* in;
    std::vector<std::string> fields;
    const char* err;  // nullptr when the record is valid
  };
  // Empty input has no fields at all, while a trailing comma opens one more empty field. Reading
  // stops at the first line end. Columns count from 1: the unclosed quote in the last row is
  // reported at 4, one past its three characters.
  const Case cases[] = {
      {"", {}, nullptr},
      {"a,b", {"a", "b"}, nullptr},
      {"a,,", {"a", "", ""}, nullptr},
      {"\"a,b\",c", {"a,b", "c"}, nullptr},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}, nullptr},
      {"a\nb", {"a"}, nullptr},
      {"a\"b", {}, "parse error on line 1, column 2: bare \" in non-quoted-field"},
      {"\"a\"b", {}, "parse error on line 1, column 4: extraneous or missing \" in quoted-field"},
      {"\"ab", {}, "parse error on line 1, column 4: extraneous or missing \" in quoted-field"},
  };
  for (const auto& c : cases) {
    auto out = cli::readCSV(c.in);
    EXPECT_EQ(out.ok(), c.err == nullptr) << c.in;
    if (out) {
      EXPECT_EQ(*out, c.fields) << c.in;
    } else {
      EXPECT_EQ(out.error(), c.err) << c.in;
    }
  }
}

}  // namespace
