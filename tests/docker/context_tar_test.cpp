/*
 * Packs real directories into a build context tar, reads the stream back with libarchive and
 * compares names, modes, links and contents. Each fixture test gets its own temporary directory,
 * fills it with write(), and passes the stream through drain() and readTar(). Some tests drive
 * ContextTar directly with compiled patterns; others go through prepareBuildContext, which also
 * handles the ignore file, the Dockerfile and tarnwick's secret files. Those that depend on the
 * working directory change it and must restore it, because it belongs to the whole process.
 */
#include "docker/context_tar.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "util/dynlib.hpp"

namespace docker {
namespace {

// One archive member as read back. link is a symlink's target, while hardlink names another member
// that holds the content, in which case data stays empty.
struct Entry {
  mode_t mode;
  std::string link;
  std::string data;
  std::string hardlink;
};

std::map<std::string, Entry> readTar(const std::string& tar) {
  std::map<std::string, Entry> out;
  struct archive* a = ARCHIVE(archive_read_new)();
  ARCHIVE(archive_read_support_format_tar)(a);
  EXPECT_EQ(ARCHIVE(archive_read_open_memory)(a, tar.data(), tar.size()), ARCHIVE_OK);
  struct archive_entry* e;
  // The loop stops at the end of the archive and also at an error, so a damaged stream shows up as
  // missing entries in the caller.
  while (ARCHIVE(archive_read_next_header)(a, &e) == ARCHIVE_OK) {
    Entry en{ARCHIVE(archive_entry_mode)(e), "", "", ""};
    // Both link getters return null for entries of another kind, and a std::string must not be
    // assigned from null.
    if (const char* l = ARCHIVE(archive_entry_symlink)(e)) en.link = l;
    if (const char* h = ARCHIVE(archive_entry_hardlink)(e)) en.hardlink = h;
    char buf[4096];
    la_ssize_t n;
    while ((n = ARCHIVE(archive_read_data)(a, buf, sizeof buf)) > 0) en.data.append(buf, static_cast<size_t>(n));
    std::string name = ARCHIVE(archive_entry_pathname)(e);
    // Directory names end in a slash in the archive; without it, tests can look up "bin" instead
    // of "bin/".
    if (!name.empty() && name.back() == '/') name.pop_back();
    out[name] = en;
  }
  ARCHIVE(archive_read_free)(a);
  return out;
}

// bufSize sets how finely the stream is cut. A read error marks the test as failed but still
// returns the bytes so far, so the caller's own checks run as well.
std::string drain(ContextTar& t, size_t bufSize) {
  std::string all;
  std::string buf(bufSize, '\0');
  for (;;) {
    long n = t.read(buf.data(), buf.size());
    if (n < 0) {
      ADD_FAILURE() << t.error();
      break;
    }
    if (n == 0) break;
    all.append(buf.data(), static_cast<size_t>(n));
  }
  return all;
}

class ContextTarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tarnwick-ctx-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  void write(const std::string& rel, const std::string& data, mode_t mode = 0644) {
    std::string p = dir_ + "/" + rel;
    // The path goes through the shell in single quotes, so brackets are fine but a single quote in
    // rel would break the command.
    std::system(("mkdir -p \"$(dirname '" + p + "')\"").c_str());
    std::ofstream(p, std::ios::binary) << data;
    // Set explicitly because the mode of a newly created file depends on the umask. The file is
    // already closed at this point.
    chmod(p.c_str(), mode);
  }
  std::string dir_;
};

TEST_F(ContextTarTest, KeepsModesLinksLongNamesAndContent) {
  std::string big(3 * 1024 * 1024 + 17, 'z');  // spans several read chunks
  write("Dockerfile", "FROM x\n");
  write("bin/run.sh", "#!/bin/sh\n", 0750);
  write("data/big.bin", big);
  // 60 + 1 + 80 + 4 = 145 characters, more than the 100-byte name field of a tar header can hold.
  std::string longName = std::string(60, 'd') + "/" + std::string(80, 'f') + ".txt";
  write(longName, "long");
  write("empty", "");
  ASSERT_EQ(symlink("bin/run.sh", (dir_ + "/link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir_ + "/pipe").c_str(), 0600), 0);
  // bind() is what creates the socket file. A tar has no entry type for sockets, so it has to be
  // reported and left out, whereas the FIFO is kept.
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sockPath = dir_ + "/sock";
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sockPath.c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ContextTar t(dir_, *PatternMatcher::compile({}));
  std::vector<std::string> skipped;
  t.onSkipped = [&](const std::string& p) { skipped.push_back(p); };
  // 1000 is not a multiple of tar's 512-byte blocks, so reads end in the middle of headers and
  // data.
  auto entries = readTar(drain(t, 1000));
  close(s);

  EXPECT_EQ(skipped, std::vector<std::string>{"sock"});
  EXPECT_EQ(entries.count("sock"), 0u);
  EXPECT_EQ(entries["Dockerfile"].data, "FROM x\n");
  // The mask removes the file type bits and leaves only the permissions.
  EXPECT_EQ(entries["bin/run.sh"].mode & 07777, 0750u);
  EXPECT_TRUE(S_ISDIR(entries["bin"].mode));
  EXPECT_EQ(entries["data/big.bin"].data, big);
  EXPECT_EQ(entries[longName].data, "long");
  EXPECT_TRUE(S_ISLNK(entries["link"].mode));
  EXPECT_EQ(entries["link"].link, "bin/run.sh");
  EXPECT_TRUE(S_ISFIFO(entries["pipe"].mode));
  EXPECT_EQ(entries.count("empty"), 1u);
}

TEST_F(ContextTarTest, HonoursIgnorePatterns) {
  write("Dockerfile", "FROM x\n");
  write(".env", "GITHUB_TOKEN=secret\n");
  write("node_modules/a/b.js", "x");
  write("logs/keep.log", "k");
  write("logs/drop.log", "d");
  write("src/main.go", "m");
  auto m = PatternMatcher::compile({".env", "node_modules", "logs", "!logs/keep.log"});
  ASSERT_TRUE(m) << m.error();
  ContextTar t(dir_, *m);
  auto entries = readTar(drain(t, 65536));
  std::vector<std::string> names;
  for (const auto& [n, e] : entries) names.push_back(n);
  // The map sorts the names. "logs" itself is absent although a file below it is sent, because the
  // exception covers only that file.
  EXPECT_EQ(names, (std::vector<std::string>{"Dockerfile", "logs/keep.log", "src", "src/main.go"}));
}

TEST_F(ContextTarTest, LaterNamesOfAFileAreHardLinksToTheFirstSent) {
  write("a", "same");
  write("z/c", "");
  ASSERT_EQ(link((dir_ + "/a").c_str(), (dir_ + "/b").c_str()), 0);
  // The file was written only to get the folder z created; its name must be free before link() can
  // use it.
  ASSERT_EQ(unlink((dir_ + "/z/c").c_str()), 0);
  ASSERT_EQ(link((dir_ + "/a").c_str(), (dir_ + "/z/c").c_str()), 0);
  // With "a" excluded, "b" is the first name sent, so z/c has to point to "b". A link to "a" would
  // refer to a member the archive does not contain.
  for (bool excludeFirst : {false, true}) {
    ContextTar t(dir_,
                 *PatternMatcher::compile(excludeFirst ? std::vector<std::string>{"a"} : std::vector<std::string>{}));
    auto entries = readTar(drain(t, 4096));
    std::string first = excludeFirst ? "b" : "a";
    EXPECT_EQ(entries[first].data, "same");
    EXPECT_EQ(entries[first].hardlink, "");
    EXPECT_EQ(entries["z/c"].hardlink, first);
    EXPECT_EQ(entries["z/c"].data, "");
    EXPECT_EQ(entries.count("a"), excludeFirst ? 0u : 1u);
  }
}

TEST_F(ContextTarTest, OutsideDockerfileIsAddedAndNamedInTheIgnoreFile) {
  write("f", "x");
  write(".env", "TOKEN=1");
  for (bool withIgnore : {true, false}) {
    if (withIgnore) write(".dockerignore", "g");
    else unlink((dir_ + "/.dockerignore").c_str());
    ContextTar t(dir_,
                 *PatternMatcher::compile(withIgnore ? std::vector<std::string>{"g"} : std::vector<std::string>{}));
    t.leaveOut({".env"});
    t.addDockerfile(".dockerfile.0123", "FROM outside\n");
    auto entries = readTar(drain(t, 4096));
    EXPECT_EQ(entries.count(".env"), 0u);
    EXPECT_EQ(entries[".dockerfile.0123"].data, "FROM outside\n");
    EXPECT_EQ(entries[".dockerfile.0123"].mode & 07777, 0600u);
    // "g" has no newline at its end, so one is added before the new line. Without an ignore file,
    // one is made up that also lists itself, which keeps both additions out of the image.
    EXPECT_EQ(entries[".dockerignore"].data,
              withIgnore ? "g\n.dockerfile.0123\n" : ".dockerignore\n.dockerfile.0123\n");
    EXPECT_EQ(entries["f"].data, "x");
  }
}

TEST_F(ContextTarTest, ExcludedDirectoryIsEnteredOnlyForAnExceptionBelowIt) {
  write("Dockerfile", "FROM x\n");
  write("package.json", "root");
  write("sub/package.json", "sub");
  write("keep/a", "a");
  auto m = PatternMatcher::compile({"*", "!**/package.json", "!keep/a", "!Dockerfile"});
  ASSERT_TRUE(m) << m.error();
  ContextTar t(dir_, *m);
  auto entries = readTar(drain(t, 4096));
  std::vector<std::string> names;
  for (const auto& [n, e] : entries) names.push_back(n);
  // As the Docker CLI: sub/ is skipped whole, keep/ entered but not sent.
  EXPECT_EQ(names, (std::vector<std::string>{"Dockerfile", "keep/a", "package.json"}));
}

// The Dockerfile is sent even when ignored, through a "!" pattern made of its
// name; a name that is no valid pattern fails the context like a bad line.
TEST_F(ContextTarTest, IgnoredDockerfileWhoseNameIsNoPatternFailsTheContext) {
  write("Dock[erfile", "FROM scratch\n");
  write(".dockerignore", "Dock*\n");
  // This pattern ignores the Dockerfile, so its name must become a "!" pattern, and the unclosed
  // bracket makes that invalid.
  auto ctx = prepareBuildContext(dir_, "Dock[erfile");
  ASSERT_FALSE(ctx);
  EXPECT_EQ(ctx.error(), "error checking context: syntax error in pattern");

  // Now nothing ignores the Dockerfile, its name is not needed as a pattern, and the same name is
  // accepted.
  write(".dockerignore", "other\n");
  ctx = prepareBuildContext(dir_, "Dock[erfile");
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->dockerfile, "Dock[erfile");
}

TEST(TarnwickSecretFile, OnlyItsOwnNamesInTheWorkingDirectory) {
  for (const char* yes : {".env", ".token", "./.env", ".env.tmp123", ".release.tmp9", ".Dockerfile.tmp42"})
    EXPECT_TRUE(isTarnwickSecretFile(yes)) << yes;
  // A match needs the whole name and no folder in front: ".envrc" merely begins like ".env", and
  // "sub/.env" lies elsewhere.
  for (const char* no : {"sub/.env", ".envrc", "env", "app.tmp", "x/.token", "prod.env", ""})
    EXPECT_FALSE(isTarnwickSecretFile(no)) << no;
}

// A "!" line comes with the repository, which a pull request may change: it
// brings none of tarnwick's secret files back, in the working directory as
// the context root or a folder below it.
TEST_F(ContextTarTest, SecretFilesAreNeverSentWhateverTheIgnoreFileSays) {
  for (std::string work : {"", "app"}) {
    SCOPED_TRACE(work);
    std::string at = work.empty() ? "" : work + "/";
    write("Dockerfile", "FROM x\n");
    write(at + ".env", "GITHUB_TOKEN=s3cret");
    write(at + ".token", "hvs.s3cret");
    write(at + ".env.tmp77", "GITHUB_TOKEN=s3cret");
    write("other/.env", "not ours");
    write(".dockerignore", "!.env\n!**/.env\n!" + at + ".token\n!*.tmp*\n");
    char old[4096];
    ASSERT_TRUE(getcwd(old, sizeof old));
    // Secret files are recognized relative to the working directory, so the context has to be
    // prepared from inside it. The checks on the result wait until the old directory is restored,
    // since a failed ASSERT leaves the test at once.
    ASSERT_EQ(chdir((dir_ + "/" + work).c_str()), 0);
    auto ctx = prepareBuildContext(dir_, "");
    // Made after the context was prepared: the stream keeps it out too.
    write(at + ".incremented.tmp5", "x");
    ASSERT_EQ(chdir(old), 0);
    ASSERT_TRUE(ctx) << ctx.error();
    // other/.env is not listed because it lies outside the working directory, and the file created
    // later is missing because the list dates from the preparation.
    EXPECT_EQ(ctx->leftOut, (std::vector<std::string>{at + ".env", at + ".env.tmp77", at + ".token"}));
    EXPECT_TRUE(ctx->isTarnwickSecretFile(at + ".token"));
    EXPECT_FALSE(ctx->isTarnwickSecretFile("other/.env"));
    auto entries = readTar(drain(*ctx->tar(), 4096));
    for (const auto& [name, e] : entries) EXPECT_EQ(e.data.find("s3cret"), std::string::npos) << name;
    EXPECT_EQ(entries.count(at + ".incremented.tmp5"), 0u);
    EXPECT_EQ(entries["other/.env"].data, "not ours");
    // The second pattern catches dotfiles without matching "." or "..". A root .env left from the
    // first round would lie outside "app" in the second and count as an ordinary file.
    std::system(("rm -rf " + dir_ + "/*  " + dir_ + "/.[!.]*").c_str());
  }
}

TEST_F(ContextTarTest, DockerfileThatIsASecretFileOrAFifoIgnoreFileFailsAtOnce) {
  write(".env", "GITHUB_TOKEN=s3cret");
  ASSERT_EQ(symlink(".env", (dir_ + "/Dockerfile").c_str()), 0);
  char old[4096];
  ASSERT_TRUE(getcwd(old, sizeof old));
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  // The first call reaches .env through the symlink, the second names it directly; both must be
  // refused.
  auto ctx = prepareBuildContext(".", "");
  auto direct = prepareBuildContext(".", ".env");
  ASSERT_EQ(chdir(old), 0);
  ASSERT_FALSE(ctx);
  char real[4096];
  // The message contains the resolved path, which differs from dir_ if /tmp is itself a symlink.
  ASSERT_TRUE(realpath(dir_.c_str(), real));
  EXPECT_EQ(ctx.error(), "unable to prepare context: the Dockerfile Dockerfile resolves to " + std::string(real) +
                             "/.env, a file tarnwick keeps secrets in; it is never sent");
  EXPECT_FALSE(direct);

  // The link has to go first, or write() would follow it and overwrite .env.
  unlink((dir_ + "/Dockerfile").c_str());
  write("Dockerfile", "FROM x\n");
  // Opening a FIFO for reading normally blocks until a writer appears, so the file type has to be
  // noticed before that could hang the build.
  ASSERT_EQ(mkfifo((dir_ + "/.dockerignore").c_str(), 0600), 0);
  ctx = prepareBuildContext(dir_, "");
  ASSERT_FALSE(ctx);
  EXPECT_EQ(ctx.error(),
            "error reading .dockerignore: read " + std::string(real) + "/.dockerignore: not a regular file");
}

TEST_F(ContextTarTest, MissingDirectoryFails) {
  ContextTar t(dir_ + "/absent", *PatternMatcher::compile({}));
  char buf[512];
  // A missing directory is reported by the read, as -1 with the reason in error(), not by the
  // constructor.
  EXPECT_EQ(t.read(buf, sizeof buf), -1);
  EXPECT_NE(t.error().find("can't open directory"), std::string::npos) << t.error();
}

}  // namespace
}  // namespace docker
