#include "util/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "../support/test_support.hpp"

namespace fs = std::filesystem;

namespace {

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

size_t entries(const std::string& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

}  // namespace

TEST(AtomicFile, LongestFileNameStillGetsATemporaryName) {
  testsupport::TempDir d;
  std::string path = d.path() + "/" + std::string(255, 'n');
  EXPECT_EQ(util::writeFileAtomic(path, "x", 0644).error(), "");
  EXPECT_EQ(testsupport::readFile(path), "x");
  EXPECT_EQ(entries(d.path()), 1u);
}

TEST(AtomicFile, UncommittedLeavesNothingBehind) {
  testsupport::TempDir d;
  std::string path = d.path() + "/f";
  testsupport::writeFile(path, "old");
  {
    util::AtomicFile f(path, 0600, util::FileKind::secret);
    ASSERT_EQ(f.open().error(), "");
    ASSERT_EQ(f.write("new secret").error(), "");
    EXPECT_EQ(entries(d.path()), 2u);
  }
  EXPECT_EQ(testsupport::readFile(path), "old");
  EXPECT_EQ(entries(d.path()), 1u);
}

TEST(AtomicFile, ModeOfTheReplacedFile) {
  testsupport::TempDir d;
  mode_t mask = ::umask(022);
  struct Case {
    mode_t before;  // 0: no file
    mode_t asked;
    util::FileKind kind;
    mode_t after;
  };
  const Case cases[] = {
      {0, 0666, util::FileKind::plain, 0644},     // the file-creation mask applies
      {0, 0755, util::FileKind::secret, 0700},    // secrets: owner bits only
      {0640, 0600, util::FileKind::plain, 0640},  // kept
      {0644, 0600, util::FileKind::secret, 0600},
      {04755, 0644, util::FileKind::plain, 0755},  // set-id bits go, as with a write
      {02775, 0644, util::FileKind::plain, 0775},
  };
  int i = 0;
  for (const auto& c : cases) {
    std::string path = d.path() + "/f" + std::to_string(i++);
    if (c.before) {
      testsupport::writeFile(path, "old");
      ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
    }
    EXPECT_EQ(util::writeFileAtomic(path, "new", c.asked, c.kind).error(), "");
    EXPECT_EQ(modeOf(path), c.after) << path;
    EXPECT_EQ(testsupport::readFile(path), "new");
  }
  ::umask(mask);
}

TEST(AtomicFile, DirectoryAtThePathIsAnError) {
  testsupport::TempDir d;
  fs::create_directory(d.path() + "/dir");
  EXPECT_EQ(util::writeFileAtomic(d.path() + "/dir", "x", 0644).error(), "open " + d.path() + "/dir: Is a directory");
  EXPECT_EQ(entries(d.path()), 1u);
}
