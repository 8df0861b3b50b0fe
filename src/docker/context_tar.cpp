#include "docker/context_tar.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/dynlib.hpp"

namespace docker {
namespace {

constexpr size_t kChunk = 512 * 1024;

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

ContextTar::~ContextTar() {
  if (fd_ >= 0) ::close(fd_);
  if (ar_) ARCHIVE(archive_write_free)(ar_);
}

void ContextTar::appendOutput(const void* data, size_t len) { out_.append(static_cast<const char*>(data), len); }

std::string ContextTar::absolute(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

bool ContextTar::fail(const std::string& message) {
  if (error_.empty()) error_ = message;
  return false;
}

long ContextTar::read(char* buf, size_t len) {
  if (!error_.empty()) return -1;
  // Fill the whole buffer: every read becomes one chunk on the wire, and
  // small chunks (a 512-byte header each) slow the daemon's reading down.
  size_t filled = 0;
  while (filled < len) {
    if (outPos_ >= out_.size()) {
      out_.clear();
      outPos_ = 0;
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

bool ContextTar::openDir(const std::string& rel) {
  std::string path = absolute(rel);
  DIR* d = ::opendir(path.c_str());
  if (!d) return fail("error checking context: can't open directory '" + (rel.empty() ? root_ : rel) + "': " +
                      std::strerror(errno));
  Dir dir{rel, {}, 0};
  while (struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    dir.names.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(dir.names.begin(), dir.names.end());
  stack_.push_back(std::move(dir));
  return true;
}

bool ContextTar::step() {
  if (!started_) {
    started_ = true;
    ar_ = ARCHIVE(archive_write_new)();
    if (!ar_) return fail("could not create the tar writer");
    if (ARCHIVE(archive_write_set_format_pax_restricted)(ar_) != ARCHIVE_OK ||
        ARCHIVE(archive_write_set_bytes_per_block)(ar_, 0) != ARCHIVE_OK ||
        ARCHIVE(archive_write_open)(ar_, this, nullptr, onArchiveWrite, nullptr) != ARCHIVE_OK)
      return fail(archiveError(ar_));
    return openDir("");
  }
  if (fd_ >= 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(remaining_, static_cast<int64_t>(kChunk)));
    ssize_t got = want ? ::read(fd_, chunk_.get(), want) : 0;
    if (got < 0) {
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
    std::string name = top.names[top.next++];
    std::string rel = top.rel.empty() ? name : top.rel + "/" + name;
    return addEntry(rel);
  }
  closed_ = true;
  if (ARCHIVE(archive_write_close)(ar_) != ARCHIVE_OK) return fail(archiveError(ar_));
  return true;
}

bool ContextTar::addEntry(const std::string& rel) {
  std::string path = absolute(rel);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // Gone since the directory was listed: nothing to send.
    if (errno == ENOENT) return true;
    return fail("error checking context: can't stat '" + rel + "': " + std::strerror(errno));
  }
  bool isDir = S_ISDIR(st.st_mode);
  if (matcher_.excluded(rel)) {
    // An excluded directory is still walked when an exception may bring back
    // something below it.
    if (isDir && matcher_.hasExceptions()) return openDir(rel);
    return true;
  }
  if (S_ISSOCK(st.st_mode)) {
    if (onSkipped) onSkipped(rel);
    return true;
  }
  int fd = -1;
  if (S_ISREG(st.st_mode)) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail("error checking context: can't open '" + rel + "': " + std::strerror(errno));
  }
  struct archive_entry* e = ARCHIVE(archive_entry_new)();
  ARCHIVE(archive_entry_set_pathname)(e, rel.c_str());
  ARCHIVE(archive_entry_set_mode)(e, st.st_mode);
  ARCHIVE(archive_entry_set_uid)(e, 0);
  ARCHIVE(archive_entry_set_gid)(e, 0);
  ARCHIVE(archive_entry_set_mtime)(e, st.st_mtim.tv_sec, 0);
  ARCHIVE(archive_entry_set_size)(e, S_ISREG(st.st_mode) ? st.st_size : 0);
  if (S_ISLNK(st.st_mode)) {
    std::string target(4096, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) {
      ARCHIVE(archive_entry_free)(e);
      return fail("error checking context: can't read link '" + rel + "': " + std::strerror(errno));
    }
    target.resize(static_cast<size_t>(n));
    ARCHIVE(archive_entry_set_symlink)(e, target.c_str());
  }
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) ARCHIVE(archive_entry_set_rdev)(e, st.st_rdev);
  int rc = ARCHIVE(archive_write_header)(ar_, e);
  ARCHIVE(archive_entry_free)(e);
  if (rc < ARCHIVE_WARN) {
    if (fd >= 0) ::close(fd);
    return fail(archiveError(ar_));
  }
  if (isDir) return openDir(rel);
  if (fd >= 0) {
    if (st.st_size == 0) {
      ::close(fd);
    } else {
      fd_ = fd;
      fdPath_ = rel;
      remaining_ = st.st_size;
    }
  }
  return true;
}

}  // namespace docker
