/*
 * Checks how versions are gathered from a simple package index page, in JSON or HTML form. Both
 * page readers depend on getting a version out of a file name once the project name is matched.
 */
#include "versions/simple.hpp"

#include <gtest/gtest.h>

namespace {

using V = std::vector<std::string>;

TEST(SimpleApi, NamesAndFileNames) {
  EXPECT_EQ(versions::normalizeProjectName("Demo__Pkg.Name-x"), "demo-pkg-name-x");
  struct Case {
    const char* file;
    // Empty when the file is not one of the project's or names no version. A wheel's version ends
    // at the next dash, so 2.0-1-cp311 gives 2.0, while a source archive keeps all that follows
    // the name.
    const char* version;
  };
  // Of the project demo-pkg (the page's own name, as requested).
  Case cases[] = {
      {"demo_pkg-1.2.3.tar.gz", "1.2.3"},
      {"demo-pkg-1.2.3rc1.zip", "1.2.3rc1"},
      {"Demo.Pkg-1.0-1.tar.gz", "1.0-1"},  // legacy: everything after the name
      {"demo_pkg-1.2.3.post1-py3-none-any.whl", "1.2.3.post1"},
      {"demo_pkg-2.0-1-cp311-cp311-linux_x86_64.whl", "2.0"},
      {"demo_pkg-0.1-py2.7.egg", "0.1"},
      {"demo_pkg.tar.gz", ""},
      {"demo_pkg-.tar.gz", ""},
      {"demo-1.0.tar.gz", ""},  // another project
      {"demo-pkg-extra-2.0.tar.gz", "extra-2.0"},
      {"other_pkg-1.0-py3-none-any.whl", ""},
      {"notes.txt", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(versions::versionFromFilename(c.file, "Demo_Pkg"), c.version) << c.file;
  EXPECT_EQ(versions::versionFromFilename("edge_case_pkg-1.0-1.tar.gz", "edge-case-pkg"), "1.0-1");
}

TEST(SimpleApi, JsonAndHtmlPages) {
  V got;
  ASSERT_TRUE(versions::versionsFromSimpleJson(R"({"versions":["1.0","0.9","1.0"],"files":[]})", "a", &got));
  EXPECT_EQ(got, (V{"0.9", "1.0"}));
  // Without a versions list the file names are used, entries lacking one are skipped, and the
  // earlier content of got is replaced.
  ASSERT_TRUE(versions::versionsFromSimpleJson(
      R"({"files":[{"filename":"a-1.0.tar.gz"},{"filename":"a-1.0-py3-none-any.whl"},{"x":1},7]})", "a", &got));
  EXPECT_EQ(got, (V{"1.0"}));
  EXPECT_FALSE(versions::versionsFromSimpleJson("<html>", "a", &got));
  EXPECT_FALSE(versions::versionsFromSimpleJson(R"({"name":"a"})", "a", &got));
  // Versions come from the link text, not from href; tag case and surrounding whitespace do not
  // matter.
  EXPECT_EQ(
      versions::versionsFromSimpleHtml("<a href='x'>a-2.0.tar.gz</a><A HREF=\"y\" data-requires-python=\"&gt;=3\">\n"
                                       "a-1.0-py3-none-any.whl </A><a href=z>junk</a>",
                                       "a"),
      (V{"1.0", "2.0"}));
}

}  // namespace
