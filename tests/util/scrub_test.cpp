#include "util/scrub.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "util/base64.hpp"

namespace {

using util::scrub;

TEST(Scrub, EveryFormOfAnEchoedCredential) {
  const std::string token = "ghp_T0k/en+x y\"z";
  struct Case {
    std::string text, want;
  };
  Case cases[] = {
      {"Authorization: Bearer " + token, "Authorization: Bearer ***"},
      {"twice " + token + token + " end", "twice ****** end"},
      // JSON as encoders write it: \" always, \/ and \u escapes sometimes.
      {nlohmann::json({{"auth", token}}).dump(), "{\"auth\":\"***\"}"},
      {R"({"auth":"ghp_T0k\/en+x y\u0022z"})", R"({"auth":"***"})"},
      // URL-encoded in a query or path, either hex case, "+" for the blank.
      {"GET /x?t=ghp_T0k%2Fen%2Bx+y%22z HTTP/1.1", "GET /x?t=*** HTTP/1.1"},
      {"/ghp_T0k%2fen%2bx%20y%22z/", "/***/"},
      {"/%67%68%70_T0k/en+x y\"z", "/***"},
      // Near misses stay.
      {"ghp_T0k/en+x y", "ghp_T0k/en+x y"},
      {"ghp_T0k%2Gen", "ghp_T0k%2Gen"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub({token}, c.text), c.want) << c.text;
}

TEST(Scrub, SecretsWithEscapeCharactersAndNonAscii) {
  // A literal "%" or "\" in the secret may itself appear escaped or not.
  EXPECT_EQ(scrub({"100%sure"}, "a 100%sure b 100%25sure c"), "a *** b *** c");
  EXPECT_EQ(scrub({"back\\slash"}, R"(x "back\\slash" y back\slash)"), R"(x "***" y ***)");
  EXPECT_EQ(scrub({"p\xc3\xa4ss\xf0\x9f\x94\x91"}, R"({"p":"p\u00e4ss\ud83d\udd11"})"), R"({"p":"***"})");
  EXPECT_EQ(scrub({"p\xc3\xa4ss"}, "p%C3%A4ss"), "***");
}

TEST(Scrub, RunsOfEscapeCharactersDoNotMultiplyTheWork) {
  // Every "\\" may stand for itself or start an escape; trying each choice
  // afresh took 2^n steps, minutes for these lengths.
  for (size_t n : {50u, 400u}) {
    const std::string secret(n, '\\');
    std::string json, url;
    for (size_t i = 0; i < n; ++i) json += "\\\\", url += "%5C";
    EXPECT_EQ(scrub({secret}, "a " + secret + " b"), "a *** b") << n;
    EXPECT_EQ(scrub({secret}, "a " + json + " b"), "a *** b") << n;
    EXPECT_EQ(scrub({secret}, "a " + url + " b"), "a *** b") << n;
    // One short: nothing to hide, after every way of reading it was ruled out.
    std::string almost = std::string(n - 1, '\\') + "x";
    EXPECT_EQ(scrub({secret}, almost), almost) << n;
  }
}

TEST(Scrub, ShortSecretsAreLeftAloneAndLongestWins) {
  EXPECT_EQ(scrub({"t", "ab", "xyz"}, "fatal: Authentication failed at xyz"), "fatal: Authentication failed at xyz");
  EXPECT_EQ(scrub({"abcd"}, "abcd"), "***");
  // A secret inside a longer one does not leave the rest of the longer one.
  EXPECT_EQ(scrub({"word", "password-word"}, "[password-word] [word]"), "[***] [***]");
}

TEST(Scrubber, BasicAuthorizationInEveryBase64Form) {
  util::Scrubber s;
  s.addBasic("ci", "pa?ss>>");  // Base64 of "ci:pa?ss>>" holds "/" and "+", and padding
  std::string std64 = util::base64Encode("ci:pa?ss>>");
  std::string url64 = util::base64Encode("ci:pa?ss>>", true);
  ASSERT_NE(std64, url64);
  ASSERT_EQ(std64.back(), '=');
  std::string bare = std64.substr(0, std64.find('='));
  for (const std::string& text : {"Authorization: Basic " + std64, "auth=" + url64, "Basic " + bare + ".",
                                  "{\"h\":\"Basic " + nlohmann::json(std64).dump().substr(1)}) {
    std::string out = s(text);
    EXPECT_EQ(out.find(bare), std::string::npos) << out;
    EXPECT_EQ(out.find(url64.substr(0, 8)), std::string::npos) << out;
    EXPECT_NE(out.find("***"), std::string::npos) << out;
  }
  EXPECT_EQ(s("password pa?ss>> shown"), "password *** shown");
  // A user name alone is no secret.
  EXPECT_EQ(s("user ci"), "user ci");
  util::Scrubber none;
  none.addBasic("user", "");
  EXPECT_TRUE(none.secrets().empty());
}

TEST(Clip, CutsAtTheLimitOnACharacterBoundary) {
  EXPECT_EQ(util::clip("short", 10), "short");
  EXPECT_EQ(util::clip("0123456789", 10), "0123456789");
  EXPECT_EQ(util::clip("0123456789abc", 10), "0123456789\u2026 (3 more bytes)");
  // "é" is two bytes: the cut does not split it.
  EXPECT_EQ(util::clip("012345678\xc3\xa9xy", 10), "012345678\u2026 (4 more bytes)");
  std::string page(20 * 1024 * 1024, 'x');
  std::string out = util::clip(page);
  EXPECT_EQ(out, std::string(4096, 'x') + "\u2026 (" + std::to_string(page.size() - 4096) + " more bytes)");
}

}  // namespace
