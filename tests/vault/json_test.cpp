/*
 * Checks the JSON parser together with valueText, which turns a parsed value into the text used
 * for it. Texts follow Go's printing, with map[...] and <nil>, and errors follow the wording of
 * Go's decoder. Two helpers run the parser and hand back either the text or the error, so each
 * table row is one input and one expected string.
 */
#include "vault/json.hpp"

#include <gtest/gtest.h>

using vault::parseJson;
using vault::valueText;

namespace {

// Reports a failed parse with its error and then returns an empty string, so the remaining rows of
// a table still run.
std::string textOf(std::string_view json) {
  auto v = parseJson(json);
  EXPECT_TRUE(v) << json << ": " << v.error();
  return v ? valueText(*v) : "";
}

std::string errorOf(std::string_view json) {
  auto v = parseJson(json);
  EXPECT_FALSE(v) << json;
  return v.error();
}

}  // namespace

TEST(ValueText, KindsAndExactNumbers) {
  // Numbers must come out exactly as spelled: 1.50 keeps its zero, and 1e400, too large for a
  // double, stays 1e400. Passing them through a floating-point type would break these rows. Object
  // keys print in byte order whatever their order in the input, so B comes before a.
  struct Case {
    std::string json;
    std::string text;
  } cases[] = {
      {R"("plain text")", "plain text"},
      {R"("esc \"q\" \\ \/ \n\t\u00e9\ud83d\ude00")", "esc \"q\" \\ / \n\t\xc3\xa9\xf0\x9f\x98\x80"},
      {"5432", "5432"},
      {"1.50", "1.50"},
      {"1e3", "1e3"},
      {"-0", "-0"},
      {"-12.000E+07", "-12.000E+07"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"true", "true"},
      {"false", "false"},
      {"null", "<nil>"},
      {R"(["a", 1, true, null, [], {}])", "[a 1 true <nil> [] map[]]"},
      {R"({"b": 1, "a": "x", "B": [1.0, "y"], "c": {"z": null}})", "map[B:[1.0 y] a:x b:1 c:map[z:<nil>]]"},
      // A repeated key keeps its last value.
      {R"({"k": 1, "k": 2})", "map[k:2]"},
      {" \n\t{}\r\n ", "map[]"},
      // Lone surrogates and invalid UTF-8 become U+FFFD.
      {R"("\ud800x")", "\xef\xbf\xbdx"},
      {"\"\xff\xc3\"", "\xef\xbf\xbd\xef\xbf\xbd"},
      {R"("\udc00|\ud800\u0041|\ud800")",
       "\xef\xbf\xbd|\xef\xbf\xbd"
       "A|\xef\xbf\xbd"},
      {"\"\xed\xb8\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      // Beyond a double's range, still only text.
      {"1e400", "1e400"},
      {"[-0.5E-999, 2, 1" + std::string(400, '0') + ", \"1e400\"]",
       "[-0.5E-999 2 1" + std::string(400, '0') + " 1e400]"},
  };
  for (const auto& c : cases) EXPECT_EQ(textOf(c.json), c.text) << c.json;
}

TEST(ValueText, MembersAreFoundByKey) {
  auto v = parseJson(R"({"data": {"data": {"k": "v"}}, "auth": null})");
  ASSERT_TRUE(v);
  // find returns a null pointer for an absent key, so the outer lookup is tested before it is
  // followed.
  const vault::Value* inner = v->find("data") ? v->find("data")->find("data") : nullptr;
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(valueText(*inner->find("k")), "v");
  // A member whose value is null is present: find returns a value for which isNull holds, unlike
  // the null pointer for a missing key.
  EXPECT_TRUE(v->find("auth")->isNull());
  EXPECT_EQ(v->find("missing"), nullptr);
  // Asking a string for a member gives a null pointer too, so a lookup need not check the kind of
  // value first.
  EXPECT_EQ(inner->find("k")->find("k"), nullptr);
}

TEST(ParseJson, Errors) {
  // The input is a std::string so that rows can hold a NUL byte, with its length given. Errors
  // name the first character that cannot continue: "not json" has committed to null at the n and
  // fails on the o, and in 01 the 0 is already a complete number, so the 1 is stray.
  struct Case {
    std::string json;
    const char* error;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"{\"a\":", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"<html>", "invalid character '<' looking for beginning of value"},
      {"not json", "invalid character 'o' in literal null (expecting 'u')"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.", "unexpected end of JSON input"},
      {"1.e5", "invalid character 'e' in numeric literal"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\"}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"\"a\nb\"", "invalid character '\\x0a' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"\"\\ud800\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"\"\\ud800\\u12", "unexpected end of JSON input"},
      {"\"\\u12\"", "unexpected end of JSON input"},
      {"\"a\x1f\"", "invalid character '\\x1f' in string literal"},
      {"[\"" + std::string(40, 'a') + "\x1a\"]", "invalid character '\\x1a' in string literal"},
      {"{}\x1a", "invalid character '\\x1a' after top-level value"},
      {std::string("{}\0", 3), "invalid character '\\x00' after top-level value"},
      {std::string("[1,\0]", 5), "invalid character '\\x00' looking for beginning of value"},
      {"1e400,", "invalid character ',' after top-level value"},
      {"[1e400 x]", "invalid character 'x' after array element"},
      {"[tx]", "invalid character 'x' in literal true (expecting 'r')"},
      {"{\"a\":1]", "invalid character ']' after object key:value pair"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.json), c.error) << c.json;
}

TEST(ParseJson, NestingIsBounded) {
  // The brackets are never closed either, yet the depth error is the one expected, so the limit
  // must act before the end of the input is reached. Unbounded recursion could exhaust the stack
  // here.
  std::string deep(100000, '[');
  EXPECT_EQ(errorOf(deep), "exceeded max depth");
  // Five hundred levels must still work. An array holding just an array prints as nested brackets
  // with nothing between, so the text has 500 + 500 characters.
  std::string fine = std::string(500, '[') + std::string(500, ']');
  EXPECT_EQ(textOf(fine).size(), 1000u);
}
