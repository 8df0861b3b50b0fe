/*
 * Produces a Docker build context as a tar stream, made piece by piece while it is being read.
 * prepareBuildContext resolves the paths, picks the Dockerfile and compiles the ignore patterns;
 * BuildContext::tar hands the result to a ContextTar. Its read calls step whenever the output
 * buffer runs dry, and step advances a depth-first walk kept as a stack of directories, with at
 * most one file open at a time. libarchive writes through a callback into that same buffer, so
 * little more than one step's output is held in memory.
 */
#include "docker/context_tar.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include "util/dynlib.hpp"
#include "util/files.hpp"

namespace docker {
namespace {

constexpr size_t kChunk = 512 * 1024;

// Reports all bytes as taken, since they are only appended to the buffer that read drains.
la_ssize_t onArchiveWrite(struct archive*, void* self, const void* data, size_t len) {
  static_cast<ContextTar*>(self)->appendOutput(data, len);
  return static_cast<la_ssize_t>(len);
}

std::string archiveError(struct archive* a) {
  const char* e = ARCHIVE(archive_error_string)(a);
  return e ? e : "archive error";
}

}  // namespace

ContextTar::ContextTar(std::string root, PatternMatcher matcher)
    : root_(std::move(root)), matcher_(std::move(matcher)), chunk_(new char[kChunk]) {}

// fd_ is still open when reading stopped in the middle of a file. Freeing an unfinished archive
// may write through the callback once more; out_ still exists then, as members are destroyed after
// this body.
ContextTar::~ContextTar() {
  if (fd_ >= 0) ::close(fd_);
  if (ar_) ARCHIVE(archive_write_free)(ar_);
}

// Call before the first read: a non-empty name also changes how the walk treats the context's own
// .dockerignore.
void ContextTar::addDockerfile(std::string name, std::string content) {
  extraName_ = std::move(name);
  extraContent_ = std::move(content);
}

void ContextTar::appendOutput(const void* data, size_t len) { out_.append(static_cast<const char*>(data), len); }

std::string ContextTar::absolute(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

// Keeps the first error, which is the cause of later ones, and returns false so that callers can
// return its result directly. Once an error is set, read gives -1 for good.
bool ContextTar::fail(const std::string& message) {
  if (error_.empty()) error_ = message;
  return false;
}

// Returns the number of bytes copied, 0 at the end of the stream and -1 on an error; bytes already
// copied during a failing call are not reported.
long ContextTar::read(char* buf, size_t len) {
  if (!error_.empty()) return -1;
  // Fill the whole buffer: every read becomes one chunk on the wire, and
  // small chunks (a 512-byte header each) slow the daemon's reading down.
  size_t filled = 0;
  while (filled < len) {
    // With 1000 bytes buffered and len 600, the first call copies 600 and leaves outPos_ at 600;
    // the next copies the other 400, then runs step for more.
    if (outPos_ >= out_.size()) {
      out_.clear();
      outPos_ = 0;
      // Tested only once the buffer is drained, so the archive's closing blocks, written by the
      // last step, still reach the caller.
      if (closed_) break;
      if (!step()) return -1;
      continue;
    }
    size_t n = std::min(len - filled, out_.size() - outPos_);
    std::memcpy(buf + filled, out_.data() + outPos_, n);
    outPos_ += n;
    filled += n;
  }
  return static_cast<long>(filled);
}

// Reads all names at once and closes the directory again, so a deep tree holds no directory
// handles open. Sorting makes the entry order independent of the file system's.
bool ContextTar::openDir(const std::string& rel, PatternMatcher::DirMatch match) {
  std::string path = absolute(rel);
  DIR* d = ::opendir(path.c_str());
  if (!d)
    return fail("error checking context: can't open directory '" + (rel.empty() ? root_ : rel) +
                "': " + std::strerror(errno));
  Dir dir{rel, {}, 0, std::move(match)};
  while (struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    dir.names.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(dir.names.begin(), dir.names.end());
  stack_.push_back(std::move(dir));
  return true;
}

// Does one unit of work: start the archive, send a chunk of the open file, add the next entry, or
// finish. It may produce no output and still return true; read simply calls it again. False means
// that error_ is set.
bool ContextTar::step() {
  if (!started_) {
    started_ = true;
    ar_ = ARCHIVE(archive_write_new)();
    if (!ar_) return fail("could not create the tar writer");
    // Zero bytes per block turns off libarchive's output blocking, so data is passed on without
    // being gathered into, or padded to, larger records.
    if (ARCHIVE(archive_write_set_format_pax_restricted)(ar_) != ARCHIVE_OK ||
        ARCHIVE(archive_write_set_bytes_per_block)(ar_, 0) != ARCHIVE_OK ||
        ARCHIVE(archive_write_open)(ar_, this, nullptr, onArchiveWrite, nullptr) != ARCHIVE_OK)
      return fail(archiveError(ar_));
    // The root gets no entry of its own, only what is in it.
    return openDir("", {});
  }
  if (fd_ >= 0) {
    // Never reads past the size given in the header, so a file that grew meanwhile is cut there. A
    // file of 1,200,000 bytes goes as 524,288, 524,288 and 151,424 when every read is full.
    size_t want = static_cast<size_t>(std::min<int64_t>(remaining_, static_cast<int64_t>(kChunk)));
    ssize_t got = want ? ::read(fd_, chunk_.get(), want) : 0;
    if (got < 0) {
      // An interrupted read is no error: fd_ and remaining_ are unchanged, so the next step tries
      // again.
      if (errno == EINTR) return true;
      return fail("error reading '" + fdPath_ + "' for the build context: " + std::strerror(errno));
    }
    if (got > 0) {
      remaining_ -= got;
      if (ARCHIVE(archive_write_data)(ar_, chunk_.get(), static_cast<size_t>(got)) < 0) return fail(archiveError(ar_));
    }
    if (got == 0 || remaining_ == 0) {
      // A file that shrank while being read is padded by the writer.
      ::close(fd_);
      // Reset before anything below can fail, or the destructor would close the descriptor a
      // second time.
      fd_ = -1;
      if (ARCHIVE(archive_write_finish_entry)(ar_) != ARCHIVE_OK) return fail(archiveError(ar_));
    }
    return true;
  }
  while (!stack_.empty()) {
    Dir& top = stack_.back();
    if (top.next >= top.names.size()) {
      stack_.pop_back();
      continue;
    }
    // The position moves on before addEntry, which may push a subdirectory; once that is popped,
    // the walk resumes at the following name.
    std::string name = top.names[top.next++];
    std::string rel = top.rel.empty() ? name : top.rel + "/" + name;
    return addEntry(rel);
  }
  // The walk is over. A Dockerfile from outside the context is added now, along with a
  // .dockerignore naming both files, unless the walk has already sent the context's own one with
  // the name added.
  if (!extraName_.empty()) {
    time_t now = ::time(nullptr);
    if (!addMemoryFile(extraName_, extraContent_, S_IFREG | 0600, now)) return false;
    if (!ignoreSent_ && !addMemoryFile(".dockerignore", ".dockerignore\n" + extraName_ + "\n", S_IFREG | 0600, now))
      return false;
  }
  closed_ = true;
  if (ARCHIVE(archive_write_close)(ar_) != ARCHIVE_OK) return fail(archiveError(ar_));
  return true;
}

// Sends one entry or silently skips it. lstat is used so that a symbolic link is sent as a link
// and not followed. The parent directory must be on top of stack_, as its match state is read from
// there.
bool ContextTar::addEntry(const std::string& rel) {
  std::string path = absolute(rel);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // Gone since the directory was listed: nothing to send.
    if (errno == ENOENT) return true;
    return fail("error checking context: can't stat '" + rel + "': " + std::strerror(errno));
  }
  bool isDir = S_ISDIR(st.st_mode);
  PatternMatcher::DirMatch match;
  if (!matcher_.empty()) {
    const Dir& parent = stack_.back();
    // The parent's match result is handed down so that rel can be judged with it; top-level
    // entries have none. For a directory, match receives the result that openDir keeps for its
    // children.
    if (matcher_.decide(rel, parent.rel.empty() ? nullptr : &parent.match, isDir ? &match : nullptr)) {
      // An excluded directory is still walked when an exception names
      // something below it (not for any exception: the Docker CLI skips it).
      if (isDir && matcher_.hasExceptions() && matcher_.mayReincludeBelow(rel)) return openDir(rel, std::move(match));
      return true;
    }
  }
  // These two checks come after the patterns and do not depend on them, so a "!" pattern cannot
  // bring such a file back. neverSend_ is not asked about directories.
  if (leaveOut_.count(rel)) return true;
  if (!isDir && neverSend_ && neverSend_(rel)) return true;
  // A tar archive has no entry type for sockets; the caller is told if it set onSkipped.
  if (S_ISSOCK(st.st_mode)) {
    if (onSkipped) onSkipped(rel);
    return true;
  }
  if (rel == ".dockerignore" && !extraName_.empty() && S_ISREG(st.st_mode)) {
    auto content = util::readFile(path);
    if (!content) return fail("error reading .dockerignore: " + content.error());
    ignoreSent_ = true;
    // The first line break ends a last line that may lack one: "*.log" becomes "*.log", then the
    // generated name on a line of its own.
    return addMemoryFile(rel, *content + "\n" + extraName_ + "\n", st.st_mode, st.st_mtim.tv_sec);
  }
  // Second and later names of a file go as links to the first one sent.
  std::string hardlink;
  if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
    // Device and inode identify the file. If "a" and "b" share them, "a" is sent with its data and
    // "b" as a link to "a". Names are recorded only after the exclusion checks, so a link does not
    // point to an entry that was left out.
    auto [it, first] = linked_.try_emplace({st.st_dev, st.st_ino}, rel);
    if (!first) hardlink = it->second;
  }
  int fd = -1;
  if (S_ISREG(st.st_mode) && hardlink.empty()) {
    // O_NOFOLLOW makes this fail if the name has become a symbolic link since lstat.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail("error checking context: can't open '" + rel + "': " + std::strerror(errno));
  }
  struct archive_entry* e = ARCHIVE(archive_entry_new)();
  ARCHIVE(archive_entry_set_pathname)(e, rel.c_str());
  ARCHIVE(archive_entry_set_mode)(e, st.st_mode);
  // The owner is set to root and the time cut to whole seconds, so the local user's IDs do not go
  // into the archive.
  ARCHIVE(archive_entry_set_uid)(e, 0);
  ARCHIVE(archive_entry_set_gid)(e, 0);
  ARCHIVE(archive_entry_set_mtime)(e, st.st_mtim.tv_sec, 0);
  // Only regular files with data to follow have a size. It must equal remaining_ below, as the
  // header fixes how many bytes the entry holds.
  ARCHIVE(archive_entry_set_size)(e, fd >= 0 ? st.st_size : 0);
  if (!hardlink.empty()) ARCHIVE(archive_entry_set_hardlink)(e, hardlink.c_str());
  if (S_ISLNK(st.st_mode)) {
    std::string target(4096, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) {
      ARCHIVE(archive_entry_free)(e);
      return fail("error checking context: can't read link '" + rel + "': " + std::strerror(errno));
    }
    // readlink writes no terminating zero; its result is the only length there is.
    target.resize(static_cast<size_t>(n));
    ARCHIVE(archive_entry_set_symlink)(e, target.c_str());
  }
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) ARCHIVE(archive_entry_set_rdev)(e, st.st_rdev);
  int rc = ARCHIVE(archive_write_header)(ar_, e);
  ARCHIVE(archive_entry_free)(e);
  // libarchive's status codes go below zero as they get worse, so a mere warning passes and only
  // real failures stop the stream.
  if (rc < ARCHIVE_WARN) {
    if (fd >= 0) ::close(fd);
    return fail(archiveError(ar_));
  }
  // The directory's header is out already; pushing it now makes its contents follow directly.
  if (isDir) return openDir(rel, std::move(match));
  if (fd >= 0) {
    if (st.st_size == 0) {
      ::close(fd);
    } else {
      // Ownership of the descriptor passes to fd_: the following steps send the data and close it.
      // An empty file needs none of that, and was closed at once.
      fd_ = fd;
      fdPath_ = rel;
      remaining_ = st.st_size;
    }
  }
  return true;
}

// Writes header, data and end of entry in one go, so it may only run while no file's data is
// pending in fd_.
bool ContextTar::addMemoryFile(const std::string& rel, const std::string& content, mode_t mode, time_t mtime) {
  struct archive_entry* e = ARCHIVE(archive_entry_new)();
  ARCHIVE(archive_entry_set_pathname)(e, rel.c_str());
  ARCHIVE(archive_entry_set_mode)(e, mode);
  ARCHIVE(archive_entry_set_uid)(e, 0);
  ARCHIVE(archive_entry_set_gid)(e, 0);
  ARCHIVE(archive_entry_set_mtime)(e, mtime, 0);
  ARCHIVE(archive_entry_set_size)(e, static_cast<la_int64_t>(content.size()));
  int rc = ARCHIVE(archive_write_header)(ar_, e);
  ARCHIVE(archive_entry_free)(e);
  if (rc < ARCHIVE_WARN) return fail(archiveError(ar_));
  if (!content.empty() && ARCHIVE(archive_write_data)(ar_, content.data(), content.size()) < 0)
    return fail(archiveError(ar_));
  if (ARCHIVE(archive_write_finish_entry)(ar_) != ARCHIVE_OK) return fail(archiveError(ar_));
  return true;
}

bool isTarnwickSecretFile(std::string_view relativePath) {
  std::string path = util::cleanPath(relativePath);
  // Only names directly in the working directory count: "sub/.env" still holds a slash and does
  // not match.
  if (path.find('/') != std::string::npos) return false;
  return path == ".env" || path == ".token" || util::isAtomicTempName(path);
}

namespace {

// rel is relative to the context root; workDir is the working directory there.
bool secretBelow(const std::optional<std::string>& workDir, std::string_view rel) {
  // No value means that the working directory lies outside the context; an empty string means that
  // it is the context root itself.
  if (!workDir) return false;
  if (workDir->empty()) return isTarnwickSecretFile(rel);
  // For workDir "app", "app/.env" passes and leaves ".env" to be tested. "apple/.env" shares the
  // first three letters but has "l" where the slash must be.
  if (rel.size() <= workDir->size() + 1 || rel.compare(0, workDir->size(), *workDir) != 0 ||
      rel[workDir->size()] != '/')
    return false;
  return isTarnwickSecretFile(rel.substr(workDir->size() + 1));
}

}  // namespace

bool BuildContext::isTarnwickSecretFile(std::string_view rel) const { return secretBelow(workDir, rel); }

// Each call gives a fresh stream. The file rule captures its own copy of workDir, so it does not
// refer back to this object.
std::unique_ptr<ContextTar> BuildContext::tar() const {
  auto t = std::make_unique<ContextTar>(root, matcher);
  std::set<std::string> out(leftOut.begin(), leftOut.end());
  t->leaveOut(std::move(out));
  t->neverSend([wd = workDir](std::string_view rel) { return secretBelow(wd, rel); });
  if (generated) t->addDockerfile(dockerfile, outsideDockerfile);
  return t;
}

namespace {

std::optional<std::string> realPath(const std::string& p, int* errnum) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) {
    *errnum = errno;
    return std::nullopt;
  }
  return std::string(buf);
}

// Inside root: the path below it ("" for root itself); nullopt outside.
std::optional<std::string> below(const std::string& root, const std::string& p) {
  // Both paths must be resolved already, as this only compares text. The slash in the prefix keeps
  // "/src2" from counting as inside "/src"; "/src/a/b" gives "a/b". For root "/", adding another
  // slash would match nothing.
  if (p == root) return std::string();
  std::string prefix = root == "/" ? root : root + "/";
  if (p.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return p.substr(prefix.size());
}

// Twenty random hex digits, 80 bits, make a clash with a file in the context practically
// impossible.
std::string generatedName() {
  static const char hex[] = "0123456789abcdef";
  std::random_device rd;
  std::string name = ".dockerfile.";
  for (int i = 0; i < 20; ++i) name += hex[rd() % 16];
  return name;
}

}  // namespace

// Resolves the root, the Dockerfile and the working directory through realPath first, so that
// below can compare them whatever links the caller's paths went through.
util::Result<BuildContext> prepareBuildContext(const std::string& contextPath, const std::string& dockerfile) {
  BuildContext ctx;
  int e = 0;
  auto root = realPath(contextPath, &e);
  struct stat st {};
  if (!root || ::stat(root->c_str(), &st) != 0) {
    return util::fail("unable to prepare context: path \"" + contextPath + "\" not found");
  }
  if (!S_ISDIR(st.st_mode)) {
    return util::fail("unable to prepare context: context must be a directory: " + contextPath);
  }
  ctx.root = *root;

  std::string given = dockerfile.empty() ? "Dockerfile" : dockerfile;
  // A relative Dockerfile path starts at the context root, not at the working directory.
  std::string abs = given.front() == '/' ? given : ctx.root + "/" + given;
  // The engine itself falls back to "dockerfile" when "Dockerfile" is absent.
  if (given == "Dockerfile" && ::lstat(abs.c_str(), &st) != 0 && ::lstat((ctx.root + "/dockerfile").c_str(), &st) == 0)
    abs = ctx.root + "/dockerfile";
  auto real = realPath(abs, &e);
  if (!real) {
    std::string why = util::errnoText(e);
    // realpath says ENOENT both for a missing name and for a link whose target is missing; lstat
    // finding a link tells them apart.
    if (e == ENOENT && ::lstat(abs.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return util::fail("unable to prepare context: the Dockerfile " + given + " is a symbolic link to a missing file");
    return util::fail("unable to prepare context: cannot locate Dockerfile " + given + ": " + why);
  }
  if (::stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return util::fail("unable to prepare context: the Dockerfile " + given + " is not a regular file");
  }
  ctx.dockerfilePath = *real;
  // A Dockerfile that is (or links to) .env or .token would carry the
  // secrets to the engine, which may be another machine.
  int cwdErr = 0;
  auto cwd = realPath(".", &cwdErr);
  if (!cwd) return util::fail("unable to prepare context: the working directory: " + util::errnoText(cwdErr));
  if (auto fromCwd = below(*cwd, *real); fromCwd && isTarnwickSecretFile(*fromCwd)) {
    return util::fail("unable to prepare context: the Dockerfile " + given + " resolves to " + *real +
                      ", a file tarnwick keeps secrets in; it is never sent");
  }
  ctx.workDir = below(ctx.root, *cwd);
  // Decided by the resolved path: a link inside the context to a file outside it takes the second
  // branch, where the content is read now and sent under a generated name.
  auto rel = below(ctx.root, *real);
  if (rel) {
    ctx.dockerfile = *rel;
  } else {
    auto content = util::readRegularFile(*real);
    if (!content) {
      return util::fail("unable to prepare context: error reading the Dockerfile: " + content.error());
    }
    ctx.generated = true;
    ctx.outsideDockerfile = std::move(*content);
    ctx.dockerfile = generatedName();
  }

  std::vector<std::string> patterns;
  std::string ignoreFile = ctx.root + "/.dockerignore";
  if (::stat(ignoreFile.c_str(), &st) == 0) {
    // Not readFile: a FIFO planted there would hold the run for ever.
    auto content = util::readRegularFile(ignoreFile);
    if (!content) {
      return util::fail("error reading .dockerignore: " + content.error());
    }
    patterns = parseDockerignore(*content, &ctx.nonUtf8Lines);
  }
  auto matcher = PatternMatcher::compile(patterns);
  if (!matcher) return util::fail("error checking context: " + matcher.error());
  // The daemon needs both, so they are sent even when excluded; COPY still
  // leaves them out.
  if (!patterns.empty()) {
    bool more = false;
    // The last matching pattern wins, so these exceptions must go at the end. With the single
    // pattern "*", the list becomes "*", "!.dockerignore", "!Dockerfile". A generated Dockerfile
    // needs none, as it is added without asking the matcher.
    if (matcher->excluded(".dockerignore")) patterns.push_back("!.dockerignore"), more = true;
    if (rel && matcher->excluded(*rel)) patterns.push_back("!" + *rel), more = true;
    if (more) matcher = PatternMatcher::compile(patterns);
    // "!" and the Dockerfile's name may not make a valid pattern ("a[b").
    if (!matcher) return util::fail("error checking context: " + matcher.error());
  }
  ctx.matcher = std::move(*matcher);

  // tarnwick's secret files in the working directory stay out whatever
  // the patterns say: a "!" line comes with the repository, which a pull
  // request may change. Those found are listed for the log; the tar stream
  // applies the same rule to every entry it meets.
  if (ctx.workDir) {
    const std::string& here = *ctx.workDir;
    std::string dir = here.empty() ? ctx.root : ctx.root + "/" + here;
    if (DIR* d = ::opendir(dir.c_str())) {
      std::vector<std::string> found;
      while (struct dirent* de = ::readdir(d)) {
        std::string name = de->d_name;
        // d_type may be unknown on some file systems, so directories are ruled out again by lstat
        // below.
        if (de->d_type == DT_DIR || !isTarnwickSecretFile(name)) continue;
        found.push_back(here.empty() ? name : here + "/" + name);
      }
      ::closedir(d);
      std::sort(found.begin(), found.end());
      // Files that the patterns exclude anyway are not listed, so leftOut names just those held
      // back by this rule.
      for (const auto& f : found)
        if (::lstat((ctx.root + "/" + f).c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !ctx.matcher.excluded(f))
          ctx.leftOut.push_back(f);
    }
  }
  return ctx;
}

}  // namespace docker
