// Which labels a build adds: the Dockerfile's own LABEL keys are read as the
// engine reads them, and every key found there is left to the Dockerfile.
#include "docker/labels.hpp"

#include <gtest/gtest.h>

#include "../support/test_support.hpp"

namespace {

using Keys = std::set<std::string>;

// Each case compares the whole set of keys, so a key too many fails as well as one missing. A key
// built from a variable comes back as "*", which stands for a name that can't be worked out from
// the text. With a backtick as the escape character, a backslash is ordinary text, so `c\d` stays
// whole.
TEST(DockerfileLabelKeys, ReadsTheInstructionsAsTheEngineDoes) {
  struct Case {
    const char* name;
    const char* dockerfile;
    Keys keys;
  } cases[] = {
      {"none", "FROM scratch\nRUN echo LABEL a=b\n", {}},
      {"pairs, quoted and not, any case",
       "FROM x\nlabel a=1 \"b c\"=\"2 3\" 'd'=4\nLabel e.f=\"x=y\"\n",
       {"a", "b c", "d", "e.f"}},
      {"legacy form: the first word is the key", "FROM x\nLABEL maintainer Jane Doe <j@x>\n", {"maintainer"}},
      {"continued over lines with comments and blank lines between",
       "FROM x\nLABEL a=1 \\\n# a comment\n\n    org.opencontainers.image.source=https://x \\  \n  c=3\n",
       {"a", "org.opencontainers.image.source", "c"}},
      {"escape directive", "# escape=`\nFROM x\nLABEL a=1 `\n  b=2\nLABEL c\\d=3\n", {"a", "b", "c\\d"}},
      {"a backslash escape in a key", "FROM x\nLABEL a\\ b=1\n", {"a b"}},
      {"a directive after an instruction is a comment", "FROM x\n# escape=`\nLABEL a=1 \\\n  b=2\n", {"a", "b"}},
      {"every stage counts", "FROM x AS a\nLABEL one=1\nFROM y\nLABEL two=2\n", {"one", "two"}},
      {"ONBUILD labels other images", "FROM x\nONBUILD LABEL a=1\n", {}},
      {"a key from a variable", "FROM x\nARG K\nLABEL ${K}=1 b=2\n", {"*", "b"}},
      {"a variable in single quotes is text", "FROM x\nLABEL '$K'=1\n", {"$K"}},
      {"CRLF lines and a last line without newline", "FROM x\r\nLABEL a=1 \\\r\n b=2", {"a", "b"}},
      {"an unfinished continuation at the end", "FROM x\nLABEL a=1 \\", {"a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(docker::dockerfileLabelKeys(c.dockerfile), c.keys) << c.name;
}

// Each label is dropped on its own when the Dockerfile has its key or its value is empty. The key
// "*" drops both, as it might turn out to be either one. With nothing left the result is an empty
// string, not "{}".
TEST(OciLabels, TheDockerfileWins) {
  const docker::ImageSource both{"0123abc", "https://github.example/acme/widget"};
  // The expected text is put together from these pieces, so the tests also pin the order, revision
  // before source, and JSON without spaces.
  const std::string revision = R"("org.opencontainers.image.revision":"0123abc")";
  const std::string source = R"("org.opencontainers.image.source":"https://github.example/acme/widget")";
  struct Case {
    const char* name;
    docker::ImageSource source;
    Keys dockerfile;
    std::string labels;
  } cases[] = {
      {"both", both, {"maintainer"}, "{" + revision + "," + source + "}"},
      {"the Dockerfile sets the source", both, {"org.opencontainers.image.source"}, "{" + revision + "}"},
      {"the Dockerfile sets both", both, {"org.opencontainers.image.source", "org.opencontainers.image.revision"}, ""},
      {"a key that cannot be known", both, {"*"}, ""},
      {"no repository", {"0123abc", ""}, {}, "{" + revision + "}"},
      {"nothing known", {}, {}, ""},
  };
  for (const auto& c : cases) {
    std::string labels = docker::ociLabels(c.source, c.dockerfile);
    EXPECT_EQ(labels, c.labels) << c.name;
    EXPECT_EQ(labels.find("created"), std::string::npos) << "a rebuild must give the same image";
  }
}

// Goes the whole way from files on disk: prepareBuildContext finds the Dockerfile, and the
// ociLabels overload for a context reads its keys. Each Dockerfile sets a different label, so the
// label that is missing from the result shows which of the two was read.
TEST(OciLabels, ReadFromTheContextsDockerfile) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir / "ctx/Dockerfile", "FROM x\nLABEL org.opencontainers.image.revision=pinned\n");
  testsupport::writeFile(dir / "outside.Dockerfile", "FROM x\nLABEL org.opencontainers.image.source=elsewhere\n");
  const docker::ImageSource src{"c0ffee", "https://github.com/acme/widget"};
  // The first name is relative and means the file inside ctx; the second is a full path to a file
  // outside it. The first pair spells out its type because the list's element type is deduced from
  // it.
  for (const auto& [file, labels] :
       {std::pair<std::string, std::string>{"Dockerfile",
                                            R"({"org.opencontainers.image.source":"https://github.com/acme/widget"})"},
        {dir / "outside.Dockerfile", R"({"org.opencontainers.image.revision":"c0ffee"})"}}) {
    auto ctx = docker::prepareBuildContext(dir / "ctx", file);
    // ASSERT, because the next call dereferences the context.
    ASSERT_TRUE(ctx) << ctx.error();
    auto got = docker::ociLabels(src, *ctx);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, labels) << file;
  }
}

}  // namespace
