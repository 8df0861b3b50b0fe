#include "util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "util/interrupt.hpp"

namespace util {

std::string errnoText(int err) {
  char buf[256];
  return std::string(strerror_r(err, buf, sizeof buf));
}

std::optional<std::string> readFile(const std::string& path, std::string* err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (err) *err = "open " + path + ": " + errnoText(errno);
    return std::nullopt;
  }
  std::string out;
  struct stat st{};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    if (err) *err = "read " + path + ": " + errnoText(EISDIR);
    return std::nullopt;
  }
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      if (err) *err = "read " + path + ": " + errnoText(e);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

static std::string writeAllFd(int fd, std::string_view data, const std::string& path) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return "write " + path + ": " + errnoText(errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

std::string writeFileTruncate(const std::string& path, std::string_view content, mode_t mode) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return "open " + path + ": " + errnoText(errno);
  std::string err = writeAllFd(fd, content, path);
  if (::close(fd) != 0 && err.empty()) err = "close " + path + ": " + errnoText(errno);
  return err;
}

AtomicFile::AtomicFile(std::string path, mode_t mode) : path_(std::move(path)), mode_(mode) {}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!tmp_.empty()) {
    ::unlink(tmp_.c_str());
    unregisterTempFile(tmp_);
    if (interruptSignal()) noteCleanup("temporary file " + tmp_ + " removed");
  }
}

std::string AtomicFile::open() {
  struct stat st{};
  mode_t mode = mode_;
  if (::stat(path_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return "open " + path_ + ": " + errnoText(EISDIR);
    mode = st.st_mode & 07777;
  } else {
    // A new file gets the requested mode as reduced by the file-creation mask.
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
  std::string dir = ".";
  std::string base = path_;
  if (auto slash = path_.rfind('/'); slash != std::string::npos) {
    dir = slash == 0 ? "/" : path_.substr(0, slash);
    base = path_.substr(slash + 1);
  }
  std::random_device rd;
  DeferSignals deferred;  // registered before a signal can leave it behind
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string candidate = dir + "/." + base + ".tmp" + std::to_string(rd() % 1000000000u);
    fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      tmp_ = candidate;
      registerTempFile(tmp_);
      break;
    }
    if (errno != EEXIST) return "open " + path_ + ": " + errnoText(errno);
  }
  if (fd_ < 0) return "open " + path_ + ": " + errnoText(EEXIST);
  if (::fchmod(fd_, mode) != 0) return "chmod " + path_ + ": " + errnoText(errno);
  return {};
}

std::string AtomicFile::write(std::string_view data) {
  if (fd_ < 0) return "write " + path_ + ": file is not open";
  return writeAllFd(fd_, data, path_);
}

std::string AtomicFile::commit() {
  throwIfInterrupted("the write of " + path_);  // the handler has removed the temporary file
  if (fd_ < 0) return "write " + path_ + ": file is not open";
  if (::fsync(fd_) != 0 && errno != EINVAL) return "sync " + path_ + ": " + errnoText(errno);
  if (::close(fd_) != 0) {
    fd_ = -1;
    return "close " + path_ + ": " + errnoText(errno);
  }
  fd_ = -1;
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) return "rename " + path_ + ": " + errnoText(errno);
  unregisterTempFile(tmp_);
  tmp_.clear();
  return {};
}

std::string writeFileAtomic(const std::string& path, std::string_view content, mode_t mode) {
  AtomicFile f(path, mode);
  if (auto e = f.open(); !e.empty()) return e;
  if (auto e = f.write(content); !e.empty()) return e;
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

bool isAtomicTempName(std::string_view name) {
  // Matched loosely (".<name>.tmp" and anything after) so that a change of
  // the suffix never lets one through.
  if (name.size() < 6 || name.front() != '.') return false;
  size_t tmp = name.find(".tmp", 2);
  return tmp != std::string_view::npos;
}

}  // namespace util
