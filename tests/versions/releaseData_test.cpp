/*
 * Checks that a JSON document of a project's releases is reduced to the project name and the keys
 * of its releases object. decodeReleaseData takes the whole body and gives that result or an error
 * text, while ReleaseDocReader takes the same document in pieces: feed for each piece, then
 * finish, then take. Tables hold accepted and refused shapes; the later tests cover the nesting
 * limit, piece boundaries, large input and a reader dropped before finish.
 */
#include "versions/releaseData.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace versions {
namespace {

using Keys = std::vector<std::string>;

TEST(DecodeReleaseData, ReadsTheKeysOfTheRealDocument) {
  std::ifstream in(TARNWICK_TEST_DATA "/fakes/data/pypi-project-example.json");
  ASSERT_TRUE(in);
  std::stringstream ss;
  ss << in.rdbuf();
  auto d = decodeReleaseData(ss.str());
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->infoName, "sampleproject");
  EXPECT_EQ(d->releaseKeys, (Keys{"1.2.0", "1.3.1", "2.0.0", "3.0.0"}));
}

TEST(DecodeReleaseData, AcceptsEveryWellShapedDocument) {
  struct Case {
    std::string body;
    // Sorted by bytes with repeats merged, whatever the document's order: two "1.0" keys give one
    // entry.
    Keys keys;
    const char* name;
  };
  const Case cases[] = {
      {R"({"info":{"name":"demo"},"releases":{"1.0":[{"filename":"a.whl","url":"u","size":3}],"2.0":[]},"urls":[]})",
       {"1.0", "2.0"},
       "demo"},
      {R"({"releases":{}})", {}, ""},
      {"null", {}, ""},
      {"  {}  \n", {}, ""},
      {R"({"info":null,"releases":null,"urls":null})", {}, ""},
      {R"({"releases":{"1.0":null,"1.1":[null,{"filename":null,"url":null}]}})", {"1.0", "1.1"}, ""},
      {R"({"releases":{"1.0":[],"1.0":[]}})", {"1.0"}, ""},
      {R"({"last_serial":5,"vulnerabilities":[{"releases":{"x":1}}],"releases":{"abc":[]},"info":{"x":[1,{"name":3}]}})",
       {"abc"},
       ""},
      {R"({"releases":{"1.0\u00e9":[]}})", {"1.0\xc3\xa9"}, ""},
      {R"({"releases":{"1":[{"digests":{"md5":"x"},"yanked":false,"size":-1.5E+3,"n":0}]}})", {"1"}, ""},
      // Texts are bytes: no UTF-8 check; lone surrogates become U+FFFD.
      {"{\"releases\":{\"1.0\xff\":[]}}", {"1.0\xff"}, ""},
      {R"({"releases":{"1.0\ud800x":[],"\ud83d\ude00\n\"\/\\":[]},"info":{"name":"a\u00e9\t"}})",
       {"1.0\xef\xbf\xbdx", "\xf0\x9f\x98\x80\n\"/\\"},
       "a\xc3\xa9\t"},
      {R"({"releases":{"\udc00":[],"2\ud800\u0041":[]}})",
       {"2\xef\xbf\xbd"
        "A",
        "\xef\xbf\xbd"},
       ""},
      // Numbers beyond a double's range are still numbers.
      {R"({"releases":{"1":[{"size":1e400,"n":-1)" + std::string(400, '0') + R"(,"m":0.5E-999}]}})", {"1"}, ""},

  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto d = decodeReleaseData(c.body);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->releaseKeys, c.keys);
    EXPECT_EQ(d->infoName, c.name);
  }
}

TEST(DecodeReleaseData, RejectsBrokenJsonAndWrongShapes) {
  // The shape of urls is checked too, although nothing of it reaches the result. The body with a
  // NUL needs its explicit length of 3: without it the string would end at the NUL and be the
  // valid {}.
  const std::string bodies[] = {
      "",
      "<html><body>Internal Server Error</body></html>",
      R"({"releases":{"1.0":[]})",
      R"({"releases":{"1.0":[]}} trailing)",
      "[]",
      "\"text\"",
      "42",
      "true",
      R"({"releases":[]})",
      R"({"releases":"1.0"})",
      R"({"releases":{"1.0":{}}})",
      R"({"releases":{"1.0":["file"]}})",
      R"({"releases":{"1.0":[{"filename":5}]}})",
      R"({"releases":{"1.0":[{"url":[]}]}})",
      R"({"info":"x"})",
      R"({"info":{"name":{}}})",
      R"({"urls":{}})",
      R"({"urls":[1]})",
      R"({"releases":{"1.0\x":[]}})",
      R"({"releases":{"1.0\u12":[]}})",
      "{\"releases\":{\"1.0\n\":[]}}",
      R"({"releases":{"1.0":[],}})",
      R"({"releases":{"1.0" []}})",
      R"({"urls":[{},]})",
      R"({"x":01})",
      R"({"x":1.})",
      R"({"x":-})",
      R"({"x":1e})",
      R"({"x":tru})",
      R"({"x":nul)",
      R"({"x":"open)",
      "{\"x\":1",
      R"({"x":1]})",
      "{\"releases\":{\"1.0\x1f\":[]}}",
      "{\"x\":\"" + std::string(40, 'a') + "\x1a\"}",
      std::string("{}\0", 3),
      R"({"x":1e400]})",
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    auto d = decodeReleaseData(body);
    EXPECT_FALSE(d);
    EXPECT_FALSE(d.error().empty());
  }
}

TEST(DecodeReleaseData, DeepNestingIsRefusedBeyondALimit) {
  // The object is one level and the brackets are the rest, so nested(3) is {"x":[[]]}. A depth of
  // 0 would wrap around in depth - 1.
  auto nested = [](size_t depth) {
    return "{\"x\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  auto deepest = decodeReleaseData(nested(10000));
  EXPECT_TRUE(deepest) << deepest.error();
  EXPECT_FALSE(decodeReleaseData(nested(10001)));
  EXPECT_FALSE(decodeReleaseData(std::string(5000000, '[')));
}

TEST(ReleaseDocReader, ChunkBoundariesDoNotMatter) {
  std::ifstream in(TARNWICK_TEST_DATA "/fakes/data/pypi-project-example.json");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string body = ss.str();
  // The searched text is 13 characters long, so + 14 also skips the character after the brace. The
  // insertion ends in a comma and therefore has to land before an existing key.
  body.insert(body.find("\"releases\": {") + 14, R"("1.0\u00e9-\ud83d\ude00": [], "-12.5e+3": null, )");
  // Small sizes split the 12 characters of the escaped surrogate pair at different places, so the
  // reader has to carry a half-read escape over to the next piece.
  for (size_t chunk = 1; chunk <= 17; ++chunk) {
    ReleaseDocReader reader;
    for (size_t off = 0; off < body.size(); off += chunk) {
      ASSERT_TRUE(reader.feed(std::string_view(body).substr(off, chunk))) << chunk << ": " << reader.error();
    }
    ASSERT_TRUE(reader.finish()) << reader.error();
    auto d = reader.take();
    EXPECT_EQ(d.infoName, "sampleproject");
    EXPECT_EQ(d.releaseKeys, (Keys{"-12.5e+3", "1.0\xc3\xa9-\xf0\x9f\x98\x80", "1.2.0", "1.3.1", "2.0.0", "3.0.0"}));
  }
  ReleaseDocReader cut;
  // Half a document is still a valid beginning, so feed accepts it and only finish can tell that
  // the rest is missing.
  ASSERT_TRUE(cut.feed(std::string_view(body).substr(0, body.size() / 2)));
  EXPECT_FALSE(cut.finish());
  EXPECT_EQ(cut.error(), "unexpected end of JSON input");
}

// The parser runs beside the transfer: a document far larger than its queue
// goes through it, and one whose transfer broke off (no finish) still lets
// the reader go.
TEST(ReleaseDocReader, LargeAndAbandonedDocuments) {
  std::string files = R"([{"filename":")" + std::string(2000, 'f') + R"(","url":"u"}])";
  ReleaseDocReader reader;
  ASSERT_TRUE(reader.feed(R"({"releases":{)"));
  for (int n = 0; n < 5000; ++n)
    ASSERT_TRUE(reader.feed((n ? "," : "") + std::string("\"") + std::to_string(n) + "\":" + files));
  ASSERT_TRUE(reader.feed("}, \"x\": 1e400}\n"));
  ASSERT_TRUE(reader.finish()) << reader.error();
  EXPECT_EQ(reader.take().releaseKeys.size(), 5000u);

  // The result of feed is ignored because the parser may not have reached the list yet. By finish
  // the wrong shape must be known, and it is reported rather than the missing end.
  ReleaseDocReader bad;
  (void)bad.feed("[1,2");
  EXPECT_FALSE(bad.finish());
  EXPECT_EQ(bad.error(), "a list where the document has an object or a text");
  {
    ReleaseDocReader abandoned;
    ASSERT_TRUE(abandoned.feed(std::string(R"({"releases":{"1.0":[)") + std::string(1 << 20, ' ')));
  }
}

}  // namespace
}  // namespace versions
