#include "util/files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "util/interrupt.hpp"

namespace util {

std::string errnoText(int err) {
  char buf[256];
  return std::string(strerror_r(err, buf, sizeof buf));
}

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return fail("open " + path + ": " + errnoText(errno));
  }
  std::string out;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail("read " + path + ": " + errnoText(EISDIR));
  }
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail("read " + path + ": " + errnoText(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

static Status writeAllFd(int fd, std::string_view data, const std::string& path) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write " + path + ": " + errnoText(errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

AtomicFile::AtomicFile(std::string path, mode_t mode, FileKind kind)
    : path_(std::move(path)), mode_(mode), kind_(kind) {}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!tmp_.empty()) {
    ::unlink(tmp_.c_str());
    unregisterTempFile(tmp_);
    if (interruptSignal()) noteCleanup("temporary file " + tmp_ + " removed");
  }
}

namespace {

// A name nobody can guess ahead of time, so no link can be planted there.
uint64_t unpredictable() {
  uint64_t v = 0;
  if (::getrandom(&v, sizeof v, 0) == static_cast<ssize_t>(sizeof v)) return v;
  std::random_device rd;
  return (static_cast<uint64_t>(rd()) << 32) ^ rd();
}

}  // namespace

Status AtomicFile::open() {
  // lstat: a symbolic link at the path is replaced, so its target's mode and
  // owner mean nothing here.
  struct stat st {};
  bool replacing = false;
  mode_t mode = mode_;
  if (::lstat(path_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail("open " + path_ + ": " + errnoText(EISDIR));
    replacing = S_ISREG(st.st_mode);
  }
  if (replacing) {
    mode = st.st_mode & 0777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask & 07777;
  }
  if (kind_ == FileKind::secret) mode &= 0700;

  std::string dir = ".";
  std::string base = path_;
  if (auto slash = path_.rfind('/'); slash != std::string::npos) {
    dir = slash == 0 ? "/" : path_.substr(0, slash);
    base = path_.substr(slash + 1);
  }
  // Room for the suffix within the longest file name.
  if (base.size() > 200) base.resize(200);
  DeferSignals deferred;  // registered before a signal can leave it behind
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string candidate = dir + "/." + base + ".tmp" + std::to_string(unpredictable());
    fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      tmp_ = candidate;
      registerTempFile(tmp_);
      break;
    }
    if (errno != EEXIST) return fail("open " + path_ + ": " + errnoText(errno));
  }
  if (fd_ < 0) return fail("open " + path_ + ": " + errnoText(EEXIST));
  if (replacing && ::geteuid() == 0 && (st.st_uid != 0 || st.st_gid != ::getegid()) &&
      ::fchown(fd_, st.st_uid, st.st_gid) != 0)
    return fail("chown " + path_ + ": " + errnoText(errno));
  if (::fchmod(fd_, mode) != 0) return fail("chmod " + path_ + ": " + errnoText(errno));
  return {};
}

Status AtomicFile::write(std::string_view data) {
  if (fd_ < 0) return fail("write " + path_ + ": file is not open");
  return writeAllFd(fd_, data, path_);
}

Status AtomicFile::commit() {
  throwIfInterrupted("the write of " + path_);  // the handler has removed the temporary file
  if (fd_ < 0) return fail("write " + path_ + ": file is not open");
  if (::fsync(fd_) != 0 && errno != EINVAL) return fail("sync " + path_ + ": " + errnoText(errno));
  if (::close(fd_) != 0) {
    fd_ = -1;
    return fail("close " + path_ + ": " + errnoText(errno));
  }
  fd_ = -1;
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) return fail("rename " + path_ + ": " + errnoText(errno));
  unregisterTempFile(tmp_);
  tmp_.clear();
  return {};
}

Status writeFileAtomic(const std::string& path, std::string_view content, mode_t mode, FileKind kind) {
  AtomicFile f(path, mode, kind);
  if (auto st = f.open(); !st) return st;
  if (auto st = f.write(content); !st) return st;
  return f.commit();
}

std::string absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) return path;
  return cleanPath(std::string(buf) + "/" + path);
}

std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(part);
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

std::string joinOut(const std::string& folder, const std::string& name) {
  if (folder.empty()) return cleanPath(name);
  return cleanPath(folder + "/" + name);
}

Status makeDirectories(const std::string& path, mode_t mode) {
  if (path.empty()) return fail("mkdir : " + errnoText(ENOENT));
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail("mkdir " + path + ": " + errnoText(ENOTDIR));
  }
  // Parents first.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto st = makeDirectories(trimmed.substr(0, slash), mode); !st) return st;
  }
  if (::mkdir(trimmed.c_str(), mode) != 0) {
    int err = errno;
    if (err == EEXIST && ::stat(trimmed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail("mkdir " + path + ": " + errnoText(err));
  }
  return {};
}

bool isAtomicTempName(std::string_view name) {
  // Matched loosely (".<name>.tmp" and anything after) so that a change of
  // the suffix never lets one through.
  if (name.size() < 6 || name.front() != '.') return false;
  size_t tmp = name.find(".tmp", 2);
  return tmp != std::string_view::npos;
}

}  // namespace util
