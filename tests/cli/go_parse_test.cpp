#include "cli/go_parse.hpp"

#include <gtest/gtest.h>

namespace {

TEST(GoNumbers, ParseIntLikeGo) {
  struct Case {
    const char* in;
    bool ok;
    int64_t want;
  };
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
    int64_t v = 0;
    std::string err;
    EXPECT_EQ(cli::parseGoInt(c.in, &v, &err), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(v, c.want) << c.in;
    }
  }
  std::string err;
  int64_t v = 0;
  EXPECT_FALSE(cli::parseGoInt("1.5", &v, &err));
  EXPECT_EQ(err, "strconv.ParseInt: parsing \"1.5\": invalid syntax");
  EXPECT_FALSE(cli::parseGoInt("-99999999999999999999999", &v, &err));
  EXPECT_EQ(err, "strconv.ParseInt: parsing \"-99999999999999999999999\": value out of range");
}

TEST(GoNumbers, ParseBoolTakesGoSpellingsOnly) {
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    bool b = false;
    EXPECT_TRUE(cli::parseGoBool(yes, &b, nullptr) && b) << yes;
  }
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) {
    bool b = true;
    EXPECT_TRUE(cli::parseGoBool(no, &b, nullptr) && !b) << no;
  }
  bool b = false;
  std::string err;
  EXPECT_FALSE(cli::parseGoBool("yes", &b, &err));
  EXPECT_EQ(err, "strconv.ParseBool: parsing \"yes\": invalid syntax");
  EXPECT_FALSE(cli::parseGoBool("tRUE", &b, &err));
}

TEST(GoCSV, OneRecordAsEncodingCsvReadsIt) {
  struct Case {
    const char* in;
    std::vector<std::string> fields;
    const char* err;  // nullptr when the record is valid
  };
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
    std::vector<std::string> out;
    std::string err;
    bool ok = cli::readCSV(c.in, &out, &err);
    EXPECT_EQ(ok, c.err == nullptr) << c.in;
    if (ok) {
      EXPECT_EQ(out, c.fields) << c.in;
    } else EXPECT_EQ(err, c.err) << c.in;
  }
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
  for (const auto& c : cases) EXPECT_EQ(cli::goQuote(c.in), c.want) << c.want;
}

}  // namespace
