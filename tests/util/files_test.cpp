/*
 * Checks how files are replaced atomically, how folders are made and how regular files are read,
 * against a real file system. Each test builds its own temporary directory, calls the function and
 * then looks at the error text, the content, the mode or owner, and often the number of directory
 * entries, which gives away a forgotten temporary file. Tests that write secrets or make folders
 * also enter a directory first, because those calls are confined to the working directory. An
 * empty error text stands for success throughout.
 */
#include "util/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "../support/test_support.hpp"

namespace fs = std::filesystem;

namespace {

mode_t modeOf(const std::string& path) {
  // lstat looks at a link itself and not at its target. The mask drops the file type but keeps the
  // set-id and sticky bits, which the mode test needs.
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

size_t entries(const std::string& dir) {
  // Counts direct children only, hidden ones included; the iterator leaves out "." and "..".
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

}  // namespace

TEST(AtomicFile, LongestFileNameStillGetsATemporaryName) {
  testsupport::TempDir d;
  // 255 bytes is the usual limit for one file name on Linux, so a temporary name made by adding a
  // suffix to this one would be refused. The single entry at the end shows that no temporary file
  // stayed beside the result.
  std::string path = d.path() + "/" + std::string(255, 'n');
  EXPECT_EQ(util::writeFileAtomic(path, "x", 0644).error(), "");
  EXPECT_EQ(testsupport::readFile(path), "x");
  EXPECT_EQ(entries(d.path()), 1u);
}

TEST(AtomicFile, UncommittedLeavesNothingBehind) {
  testsupport::TempDir d;
  testsupport::CwdGuard cwd(d.path());
  std::string path = d.path() + "/f";
  testsupport::writeFile(path, "old");
  {
    util::AtomicFile f(path, 0600, util::FileKind::secret);
    ASSERT_EQ(f.open().error(), "");
    ASSERT_EQ(f.write("new secret").error(), "");
    // The untouched target and the temporary file. The new text must not show under the real name
    // before a commit, and leaving the block without one has to remove the temporary.
    EXPECT_EQ(entries(d.path()), 2u);
  }
  EXPECT_EQ(testsupport::readFile(path), "old");
  EXPECT_EQ(entries(d.path()), 1u);
}

TEST(AtomicFile, ModeOfTheReplacedFile) {
  testsupport::TempDir d;
  testsupport::CwdGuard cwd(d.path());
  // A fixed mask makes the expected modes independent of the shell that runs the tests: 0666
  // without 022 gives 0644.
  mode_t mask = ::umask(022);
  struct Case {
    mode_t before;  // 0: no file
    mode_t asked;
    util::FileKind kind;
    mode_t after;
  };
  // A plain file that exists keeps its own mode whatever is asked, so 0640 stays although 0600 was
  // requested, and 04755 loses only its set-id bit. A secret takes the asked mode cut to the
  // owner's bits, even over an existing file: 0755 becomes 0700, and 0644 with 0600 asked becomes
  // 0600.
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
      // Set explicitly, since the mask would otherwise shape the starting mode and a plain write
      // can't give set-id bits.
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
  // Only the directory itself: the failed write left no temporary file next to it.
  EXPECT_EQ(entries(d.path()), 1u);
}

namespace {

void symlinkOrFail(const std::string& target, const std::string& at) {
  // A fatal assertion ends just this helper, so the calling test carries on after a failed link.
  // The target is stored as written, and a relative one is resolved from the link's own folder,
  // not from the working directory.
  ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
}

}  // namespace

// Secrets are written only beneath the working directory, whichever folder
// on the way is a link.
TEST(AtomicFile, SecretsStayBeneathTheWorkingDirectory) {
  testsupport::TempDir d;
  // The two are siblings, so "../elsewhere" is a valid path from the working directory and a
  // refusal can't be put down to a missing folder.
  const std::string work = d.path() + "/work", elsewhere = d.path() + "/elsewhere";
  fs::create_directories(work + "/real/deep");
  fs::create_directories(elsewhere);
  symlinkOrFail(elsewhere, work + "/config");               // outside, absolute
  symlinkOrFail("../elsewhere", work + "/rel");             // outside, relative
  symlinkOrFail("real", work + "/inside");                  // inside, relative
  symlinkOrFail(work + "/real/deep", work + "/absinside");  // inside, absolute
  symlinkOrFail("../..", work + "/real/deep/up");           // back to the working directory
  symlinkOrFail("../../..", work + "/real/deep/out");       // one step too far
  symlinkOrFail("loop", work + "/loop");
  testsupport::CwdGuard cwd(work);

  struct Case {
    std::string path;
    std::string lands;  // "" when refused
  };
  // The refused paths leave by a link, by "..", by an absolute path or by a mix. For example
  // real/deep/out climbs three levels from work/real/deep to the parent of work, and "elsewhere"
  // then exists there. Links and ".." are fine as long as the walk ends inside: real/deep/up
  // climbs two levels and lands on work itself.
  const Case cases[] = {
      {"config/app.conf", ""},
      {"rel/app.conf", ""},
      {"../elsewhere/app.conf", ""},
      {elsewhere + "/app.conf", ""},
      {"real/deep/out/elsewhere/app.conf", ""},
      {"real/../../elsewhere/app.conf", ""},
      {"loop/app.conf", ""},
      {"inside/a.txt", work + "/real/a.txt"},
      {"absinside/b.txt", work + "/real/deep/b.txt"},
      {"real/deep/up/c.txt", work + "/c.txt"},
      {work + "/real/d.txt", work + "/real/d.txt"},
      {"./real/./deep/../e.txt", work + "/real/e.txt"},
  };
  for (const auto& c : cases) {
    auto st = util::writeFileAtomic(c.path, "s3cret", 0600, util::FileKind::secret);
    if (c.lands.empty()) {
      EXPECT_FALSE(st.ok()) << c.path;
      // The looping link only has to fail, as it leads nowhere at all. The others must also say
      // why: rfind with position 0 tests that the message begins with this text.
      if (c.path != "loop/app.conf") {
        EXPECT_EQ(st.error().rfind("'" + c.path + "' leads outside the working directory " + work, 0), 0u)
            << st.error();
      }
    } else {
      EXPECT_EQ(st.error(), "") << c.path;
      EXPECT_EQ(testsupport::readFile(c.lands), "s3cret") << c.path;
    }
  }
  // Has to come before the plain write below, which does put a file there.
  EXPECT_EQ(entries(elsewhere), 0u) << "nothing written outside, not even a temporary file";
  // Plain files are written where the path leads, as before.
  EXPECT_EQ(util::writeFileAtomic("config/plain.txt", "x", 0644).error(), "");
  EXPECT_EQ(testsupport::readFile(elsewhere + "/plain.txt"), "x");
}

TEST(AtomicFile, FoldersAreMadeBeneathTheWorkingDirectoryOnly) {
  testsupport::TempDir d;
  const std::string work = d.path() + "/work", elsewhere = d.path() + "/elsewhere";
  fs::create_directories(work);
  fs::create_directories(elsewhere);
  symlinkOrFail(elsewhere, work + "/out");
  // Dangles at first: "made" appears only with the first call below, and after that "alias/c" must
  // end up as made/c.
  symlinkOrFail("made", work + "/alias");
  testsupport::CwdGuard cwd(work);
  EXPECT_EQ(util::makeDirectoriesBeneath("made/a/b", 0700).error(), "");
  EXPECT_TRUE(fs::is_directory(work + "/made/a/b"));
  EXPECT_EQ(util::makeDirectoriesBeneath("alias/c", 0700).error(), "");
  EXPECT_TRUE(fs::is_directory(work + "/made/c"));
  // A folder that is already there counts as success.
  EXPECT_EQ(util::makeDirectoriesBeneath("made", 0700).error(), "");
  auto st = util::makeDirectoriesBeneath("out/new", 0700);
  EXPECT_EQ(st.error().rfind("'out/new' leads outside the working directory", 0), 0u) << st.error();
  EXPECT_EQ(entries(elsewhere), 0u);
  EXPECT_FALSE(util::makeDirectoriesBeneath("", 0700).ok());
}

TEST(AtomicFile, SecretsBelongToTheRunningUserOthersKeepTheirOwner) {
  // Only root may give a file away to another user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a file of another user";
  testsupport::TempDir d;
  testsupport::CwdGuard cwd(d.path());
  constexpr uid_t kOther = 65534;
  // The same planted file is replaced as both kinds. The secret must end up with the running user
  // and mode 0600, since an owner could read it whatever the other bits say; the plain file keeps
  // its foreign owner and its 0644, although 0600 was asked.
  for (auto kind : {util::FileKind::secret, util::FileKind::plain}) {
    const std::string path = kind == util::FileKind::secret ? ".token" : ".release";
    testsupport::writeFile(d / path, "planted");
    ASSERT_EQ(::chown(path.c_str(), kOther, kOther), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(util::writeFileAtomic(path, "new", 0600, kind).error(), "");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    if (kind == util::FileKind::secret) {
      EXPECT_EQ(st.st_uid, ::geteuid()) << "the planter could read the new secret";
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    } else {
      EXPECT_EQ(st.st_uid, kOther);
      EXPECT_EQ(st.st_mode & 0777, 0644u);
    }
  }
}

TEST(ReadRegularFile, FifoAndDirectoryAreRefusedAtOnce) {
  testsupport::TempDir d;
  const std::string fifo = d.path() + "/fifo";
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so an
  // implementation that simply opened it would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(util::readRegularFile(fifo).error(), "read " + fifo + ": not a regular file");
  EXPECT_EQ(util::readRegularFile(d.path()).error(), "read " + d.path() + ": Is a directory");
  testsupport::writeFile(d.path() + "/f", "text");
  // value_or turns an unexpected error into a plain mismatch.
  EXPECT_EQ(util::readRegularFile(d.path() + "/f").value_or("?"), "text");
}
