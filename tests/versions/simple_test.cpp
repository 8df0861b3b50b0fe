#include "versions/simple.hpp"

#include <gtest/gtest.h>

namespace {

using V = std::vector<std::string>;

TEST(SimpleApi, NamesAndFileNames) {
  EXPECT_EQ(versions::normalizeProjectName("Demo__Pkg.Name-x"), "demo-pkg-name-x");
  struct Case {
    const char* file;
    const char* version;
  };
  Case cases[] = {
      {"demo_pkg-1.2.3.tar.gz", "1.2.3"},
      {"demo-pkg-1.2.3rc1.zip", "1.2.3rc1"},
      {"demo_pkg-1.2.3.post1-py3-none-any.whl", "1.2.3.post1"},
      {"demo_pkg-2.0-1-cp311-cp311-linux_x86_64.whl", "2.0"},
      {"demo-0.1-py2.7.egg", "0.1"},
      {"demo.tar.gz", ""},
      {"notes.txt", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(versions::versionFromFilename(c.file), c.version) << c.file;
}

TEST(SimpleApi, JsonAndHtmlPages) {
  V got;
  ASSERT_TRUE(versions::versionsFromSimpleJson(R"({"versions":["1.0","0.9","1.0"],"files":[]})", &got));
  EXPECT_EQ(got, (V{"0.9", "1.0"}));
  ASSERT_TRUE(versions::versionsFromSimpleJson(
      R"({"files":[{"filename":"a-1.0.tar.gz"},{"filename":"a-1.0-py3-none-any.whl"},{"x":1},7]})", &got));
  EXPECT_EQ(got, (V{"1.0"}));
  EXPECT_FALSE(versions::versionsFromSimpleJson("<html>", &got));
  EXPECT_FALSE(versions::versionsFromSimpleJson(R"({"name":"a"})", &got));
  EXPECT_EQ(versions::versionsFromSimpleHtml("<a href='x'>a-2.0.tar.gz</a><A HREF=\"y\" data-requires-python=\"&gt;=3\">\n"
                                             "a-1.0-py3-none-any.whl </A><a href=z>junk</a>"),
            (V{"1.0", "2.0"}));
}

}  // namespace
