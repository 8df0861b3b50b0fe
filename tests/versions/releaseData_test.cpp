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
  ReleaseData d;
  std::string err;
  ASSERT_TRUE(decodeReleaseData(ss.str(), &d, &err)) << err;
  EXPECT_EQ(d.infoName, "sampleproject");
  EXPECT_EQ(d.releaseKeys, (Keys{"1.2.0", "1.3.1", "2.0.0", "3.0.0"}));
}

TEST(DecodeReleaseData, AcceptsEveryWellShapedDocument) {
  struct Case {
    const char* body;
    Keys keys;
    const char* name;
  };
  const Case cases[] = {
      {R"({"info":{"name":"demo"},"releases":{"1.0":[{"filename":"a.whl","url":"u","size":3}],"2.0":[]},"urls":[]})",
       {"1.0", "2.0"}, "demo"},
      {R"({"releases":{}})", {}, ""},
      {"null", {}, ""},
      {"  {}  \n", {}, ""},
      {R"({"info":null,"releases":null,"urls":null})", {}, ""},
      {R"({"releases":{"1.0":null,"1.1":[null,{"filename":null,"url":null}]}})", {"1.0", "1.1"}, ""},
      {R"({"releases":{"1.0":[],"1.0":[]}})", {"1.0"}, ""},
      {R"({"last_serial":5,"vulnerabilities":[{"releases":{"x":1}}],"releases":{"abc":[]},"info":{"x":[1,{"name":3}]}})",
       {"abc"}, ""},
      {R"({"releases":{"1.0\u00e9":[]}})", {"1.0\xc3\xa9"}, ""},
      {R"({"releases":{"1":[{"digests":{"md5":"x"},"yanked":false,"size":1.5e3}]}})", {"1"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    ReleaseData d;
    std::string err;
    ASSERT_TRUE(decodeReleaseData(c.body, &d, &err)) << err;
    EXPECT_EQ(d.releaseKeys, c.keys);
    EXPECT_EQ(d.infoName, c.name);
  }
}

TEST(DecodeReleaseData, RejectsBrokenJsonAndWrongShapes) {
  const char* bodies[] = {
      "",
      "<html><body>Internal Server Error</body></html>",
      R"({"releases":{"1.0":[]})",
      R"({"releases":{"1.0":[]}} trailing)",
      "[]",
      "\"text\"",
      "42",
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
      "{\"releases\":{\"1.0\xff\":[]}}",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    ReleaseData d;
    d.releaseKeys = {"untouched"};
    std::string err;
    EXPECT_FALSE(decodeReleaseData(body, &d, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(d.releaseKeys, Keys{"untouched"});
  }
}

TEST(DecodeReleaseData, DeepNestingDoesNotCrash) {
  std::string body = "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  ReleaseData d;
  std::string err;
  EXPECT_TRUE(decodeReleaseData(body, &d, &err)) << err;
}

}  // namespace
}  // namespace versions
