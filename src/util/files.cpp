/*
 * Reads whole files, replaces files atomically, and resolves or creates paths that must stay below
 * the working directory. AtomicFile is used in the order open, write, commit: the content goes to
 * a temporary file beside the target, and commit renames it into place; without a commit the
 * destructor removes it. Secret files get their folder from walkBeneath, which opens the path part
 * by part and hands over the last folder as a descriptor. Failures come back as Result or Status
 * with the operation and the path in the text.
 */
#include "util/files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <random>
#include <vector>

#include "util/interrupt.hpp"

namespace util {

// Relies on the GNU strerror_r, which returns the text and may leave buf unused; the XSI form
// returns an int and would not give a string here.
std::string errnoText(int err) {
  char buf[256];
  return std::string(strerror_r(err, buf, sizeof buf));
}

namespace {

Result<std::string> readWhole(const std::string& path, bool regularOnly) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait before the type check below
  // could refuse it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regularOnly ? O_NONBLOCK : 0));
  if (fd < 0) {
    return fail("open " + path + ": " + errnoText(errno));
  }
  std::string out;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail("read " + path + ": " + errnoText(EISDIR));
  }
  // If fstat failed, st is still all zero, which is no regular file either, so this mode refuses
  // it.
  if (regularOnly && !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("read " + path + ": not a regular file");
  }
  // The size is only a hint: files under /proc can report 0 and still have content, so the loop
  // reads until end of file.
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close can change errno.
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

}  // namespace

Result<std::string> readFile(const std::string& path) { return readWhole(path, false); }

Result<std::string> readRegularFile(const std::string& path) { return readWhole(path, true); }

// Repeats until all is written, since one write may take only a part; a signal that interrupts it
// is no error.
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

// A non-empty tmp_ means that the file was created and not renamed. It is removed through the
// folder descriptor, and taken off the list only afterwards, so a signal in between still finds it
// listed.
AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!tmp_.empty()) {
    ::unlinkat(dir_, tmpName_.c_str(), 0);
    unregisterTempFile(tmp_);
    if (interruptSignal()) noteCleanup("temporary file " + tmp_ + " removed");
  }
  if (dir_ >= 0) ::close(dir_);
}

namespace {

// A name nobody can guess ahead of time, so no link can be planted there.
uint64_t unpredictable() {
  uint64_t v = 0;
  // Falls back to random_device when the kernel gives fewer than eight bytes or an error.
  if (::getrandom(&v, sizeof v, 0) == static_cast<ssize_t>(sizeof v)) return v;
  std::random_device rd;
  return (static_cast<uint64_t>(rd()) << 32) ^ rd();
}

}  // namespace

// Works in stages: find and hold the folder, decide the final mode, create the temporary file,
// then set its owner and mode. After a failure at any stage the destructor closes and removes what
// exists.
Status AtomicFile::open() {
  std::string folder;
  if (kind_ == FileKind::secret) {
    // keep leaves a symbolic link at the last part alone, so commit replaces the link and not the
    // file it points to.
    auto where = resolveBeneath(path_, LastLink::keep);
    if (!where) return errorOf(where);
    folder = where->folder();
    name_ = where->name();
    // The descriptor now belongs to this object; where would otherwise close it on leaving the
    // block.
    dir_ = where->release();
  } else {
    folder = ".";
    name_ = path_;
    // "out/a.txt" splits into "out" and "a.txt", and "/a.txt" into "/" and "a.txt". A path ending
    // in a slash leaves the name empty and is refused below.
    if (auto slash = path_.rfind('/'); slash != std::string::npos) {
      folder = slash == 0 ? "/" : path_.substr(0, slash);
      name_ = path_.substr(slash + 1);
    }
    // Creation, rename and removal all go through this descriptor, so they meet the same folder
    // even if its path changes meanwhile.
    dir_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0) return fail("open " + path_ + ": " + errnoText(errno));
  }
  if (name_.empty()) return fail("open " + path_ + ": " + errnoText(EISDIR));
  // Not followed: a symbolic link at the path is replaced, so its target's
  // mode and owner mean nothing here.
  struct stat st {};
  bool replacing = false;
  mode_t mode = mode_;
  if (::fstatat(dir_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return fail("open " + path_ + ": " + errnoText(EISDIR));
    replacing = S_ISREG(st.st_mode);
  }
  if (replacing) {
    // A replaced file keeps its permission bits, and the mode given to the constructor is ignored.
    mode = st.st_mode & 0777;
  } else {
    // The mask can only be read by setting it, hence the second call. It is applied by hand
    // because fchmod below does not use it: 0666 with mask 022 becomes 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask & 07777;
  }
  // Group and others lose all access, also when the replaced file gave it: 0644 becomes 0600.
  if (kind_ == FileKind::secret) mode &= 0700;

  // Room for the suffix within the longest file name.
  std::string base = name_.size() > 200 ? name_.substr(0, 200) : name_;
  DeferSignals deferred;  // registered before a signal can leave it behind
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string candidate = "." + base + ".tmp" + std::to_string(unpredictable());
    // O_EXCL makes sure the file is new. It stays at 0600 until the final mode is set, before any
    // content is written.
    fd_ = ::openat(dir_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      tmpName_ = candidate;
      // tmp_ is the path for the clean-up list and messages, while tmpName_ is relative to dir_.
      tmp_ = folder.empty() || folder == "." ? candidate : folder + "/" + candidate;
      registerTempFile(tmp_);
      break;
    }
    // Only a name already taken is worth another try with a new number.
    if (errno != EEXIST) return fail("open " + path_ + ": " + errnoText(errno));
  }
  if (fd_ < 0) return fail("open " + path_ + ": " + errnoText(EEXIST));
  // A secret stays with the user who runs tarnwick: the owner of a file
  // planted at the path could read it otherwise.
  if (kind_ == FileKind::plain && replacing && ::geteuid() == 0 && (st.st_uid != 0 || st.st_gid != ::getegid()) &&
      ::fchown(fd_, st.st_uid, st.st_gid) != 0)
    return fail("chown " + path_ + ": " + errnoText(errno));
  if (::fchmod(fd_, mode) != 0) return fail("chmod " + path_ + ": " + errnoText(errno));
  return {};
}

// May be called repeatedly between open and commit; each call continues where the last one ended.
Status AtomicFile::write(std::string_view data) {
  if (fd_ < 0) return fail("write " + path_ + ": file is not open");
  return writeAllFd(fd_, data, path_);
}

Status AtomicFile::commit() {
  throwIfInterrupted("the write of " + path_);  // the handler has removed the temporary file
  if (fd_ < 0) return fail("write " + path_ + ": file is not open");
  // The content has to reach the disk before the rename, or a crash could leave the final name on
  // an incomplete file. EINVAL comes from files that cannot be synced and is let through.
  if (::fsync(fd_) != 0 && errno != EINVAL) return fail("sync " + path_ + ": " + errnoText(errno));
  if (::close(fd_) != 0) {
    // Linux releases the descriptor even when close fails. A second close in the destructor could
    // hit another file that got the same number.
    fd_ = -1;
    return fail("close " + path_ + ": " + errnoText(errno));
  }
  fd_ = -1;
  // Both names are in one folder, so the rename is a single step: a reader sees the old file or
  // the new one, not a part.
  if (::renameat(dir_, tmpName_.c_str(), dir_, name_.c_str()) != 0)
    return fail("rename " + path_ + ": " + errnoText(errno));
  unregisterTempFile(tmp_);
  // Tells the destructor that there is nothing left to remove.
  tmp_.clear();
  return {};
}

BeneathPath::BeneathPath(int dir, std::string folder, std::string name)
    : dir_(dir), folder_(std::move(folder)), name_(std::move(name)) {}

BeneathPath::~BeneathPath() {
  if (dir_ >= 0) ::close(dir_);
}

BeneathPath::BeneathPath(BeneathPath&& o) noexcept
    : dir_(o.dir_), folder_(std::move(o.folder_)), name_(std::move(o.name_)) {
  // Leaves a single owner, so the descriptor is closed once.
  o.dir_ = -1;
}

// The caller takes over closing the descriptor.
int BeneathPath::release() {
  int fd = dir_;
  dir_ = -1;
  return fd;
}

std::string BeneathPath::relative() const { return folder_.empty() ? name_ : folder_ + "/" + name_; }

namespace {

// Drops empty parts and "." but keeps "..", which depends on the folders really walked:
// "a//./b/.." gives "a", "b", "..".
std::vector<std::string> pathParts(std::string_view p) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    if (!part.empty() && part != ".") out.emplace_back(part);
    i = j + 1;
  }
  return out;
}

// The open folders from the working directory down, closed together.
struct FolderChain {
  // fds and names run in parallel; the first entry is the working directory, with an empty name.
  std::vector<int> fds;
  std::vector<std::string> names;
  ~FolderChain() {
    for (int fd : fds) ::close(fd);
  }
  // Must not be called on the first entry, which would leave the walk without a folder; callers
  // check the size.
  void up() {
    ::close(fds.back());
    fds.pop_back();
    names.pop_back();
  }
  // The empty first name puts a slash in front: inside "out", shown("x") is "/out/x". Callers
  // therefore cut the first character.
  std::string shown(const std::string& more) const {
    std::string out;
    for (const auto& n : names) out += n + "/";
    return out + more;
  }
};

// keepLast returns the last part without looking at it, followLast also resolves a link there, and
// folders enters every part and creates the missing ones.
enum class Walk { keepLast, followLast, folders };

// Each part is opened with O_NOFOLLOW from the folder before it; a link is
// read and its target walked in its place, so every step is checked against
// the working directory, and ".." goes up the chain of folders opened, never
// above its start.
Result<BeneathPath> walkBeneath(const std::string& path, Walk how, mode_t mode) {
  const std::string verb = how == Walk::folders ? "mkdir " : "open ";
  if (path.empty()) return fail(verb + ": " + errnoText(ENOENT));
  char cwdBuf[PATH_MAX];
  if (!::getcwd(cwdBuf, sizeof cwdBuf)) return fail(verb + path + ": working directory: " + errnoText(errno));
  const std::string cwd = cwdBuf;
  const std::vector<std::string> cwdParts = pathParts(cwd);
  std::string lastLink;  // "link -> target", the latest followed
  auto outside = [&](std::string via) {
    if (via.empty()) via = lastLink;
    return fail("'" + path + "' leads outside the working directory " + cwd + (via.empty() ? "" : " (" + via + ")"));
  };
  // The parts of an absolute path below the working directory.
  auto below = [&](std::string_view abs) -> std::optional<std::vector<std::string>> {
    // Compared part by part, so "/work/app2" is not below "/work/app". For "/work/app/../x" the
    // rest is "..", "x", and the walk refuses it at the "..".
    std::vector<std::string> parts = pathParts(abs);
    if (parts.size() < cwdParts.size() || !std::equal(cwdParts.begin(), cwdParts.end(), parts.begin()))
      return std::nullopt;
    return std::vector<std::string>(parts.begin() + static_cast<long>(cwdParts.size()), parts.end());
  };

  // The parts still to walk. The targets of links are put in at the front, so the queue can grow
  // on the way.
  std::deque<std::string> todo;
  if (path[0] == '/') {
    auto rest = below(path);
    if (!rest) return outside("");
    todo.assign(rest->begin(), rest->end());
  } else {
    auto parts = pathParts(path);
    todo.assign(parts.begin(), parts.end());
  }
  FolderChain chain;
  int root = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return fail(verb + path + ": working directory: " + errnoText(errno));
  chain.fds.push_back(root);
  chain.names.emplace_back();  // the working directory has no name of its own
  const bool file = how != Walk::folders;
  std::string name;
  int links = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    bool last = todo.empty();
    if (part == "..") {
      // Only the working directory is left, so ".." would go above it. "a/../../x" stops here at
      // its second "..".
      if (chain.fds.size() == 1) return outside("");
      chain.up();
      continue;
    }
    if (last && how == Walk::keepLast) {
      name = part;
      break;
    }
    // O_PATH with O_NOFOLLOW opens a link itself and not its target, so it can be recognised
    // below.
    int fd = ::openat(chain.fds.back(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      // The last part of a file path may be missing, since the caller may be about to create it; a
      // missing folder before it is an error.
      if (err == ENOENT && last && file) {
        name = part;
        break;
      }
      if (err == ENOENT && !file) {
        if (::mkdirat(chain.fds.back(), part.c_str(), mode) != 0 && errno != EEXIST)
          return fail(verb + chain.shown(part).substr(1) + ": " + errnoText(errno));
        // The part goes back in the queue and is opened like any other, so something else that
        // appeared under the name is checked too. That is also why EEXIST is no failure.
        todo.push_front(part);
        continue;
      }
      return fail(verb + path + ": " + errnoText(err));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      int err = errno;
      ::close(fd);
      return fail(verb + path + ": " + errnoText(err));
    }
    if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      // With an empty name, readlinkat reads the link already open, whatever now stands at its
      // path.
      ssize_t n = ::readlinkat(fd, "", target, sizeof target - 1);
      int err = errno;
      ::close(fd);
      if (n < 0) return fail(verb + path + ": " + errnoText(err));
      // Links that point at each other would keep the queue filled for ever.
      if (++links > 40) return fail(verb + path + ": " + errnoText(ELOOP));
      std::string link(target, static_cast<size_t>(n));
      lastLink = chain.shown(part).substr(1) + " -> " + link;
      std::vector<std::string> parts;
      // An absolute target starts again at the working directory. A relative one continues from
      // the folder holding the link: "out/cur" pointing to "../data" goes up from "out" and into
      // "data".
      if (!link.empty() && link[0] == '/') {
        auto rest = below(link);
        if (!rest) return outside(lastLink);
        while (chain.fds.size() > 1) chain.up();
        parts = std::move(*rest);
      } else {
        parts = pathParts(link);
      }
      // The target's parts come before what was left of the path.
      todo.insert(todo.begin(), parts.begin(), parts.end());
      continue;
    }
    if (last && file) {
      // Only when following the last link: the caller checks what it is.
      ::close(fd);
      name = part;
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      // The chain now owns fd and closes it.
      chain.fds.push_back(fd);
      chain.names.push_back(part);
      continue;
    }
    ::close(fd);
    // Named as far as it was walked, as mkdir -p names the part in the way.
    return fail(verb + (file ? path : chain.shown(part).substr(1)) + ": " + errnoText(ENOTDIR));
  }
  // The path ended on a folder, as "." or "a/.." does, so there is no file name.
  if (file && name.empty()) return fail(verb + path + ": " + errnoText(EISDIR));
  std::string folder = chain.shown("");
  // Cuts the outer slashes: "/a/b/" becomes "a/b", and the "/" of the working directory itself
  // becomes empty.
  folder = folder.size() > 1 ? folder.substr(1, folder.size() - 2) : "";
  int dir = chain.fds.back();
  // Taken off the chain so that its destructor leaves the descriptor open for the BeneathPath.
  chain.fds.pop_back();
  return BeneathPath(dir, std::move(folder), std::move(name));
}

}  // namespace

// The mode 0 has no effect, as neither of these walks creates folders.
Result<BeneathPath> resolveBeneath(const std::string& path, LastLink last) {
  return walkBeneath(path, last == LastLink::follow ? Walk::followLast : Walk::keepLast, 0);
}

Status makeDirectoriesBeneath(const std::string& path, mode_t mode) {
  auto where = walkBeneath(path, Walk::folders, mode);
  if (!where) return errorOf(where);
  return {};
}

// On an early return the destructor of f removes the temporary file, and the old file at the path
// stays as it was.
Status writeFileAtomic(const std::string& path, std::string_view content, mode_t mode, FileKind kind) {
  AtomicFile f(path, mode, kind);
  if (auto st = f.open(); !st) return st;
  if (auto st = f.write(content); !st) return st;
  return f.commit();
}

std::string absolutePath(const std::string& path) {
  // An absolute path is returned as given, without cleaning.
  if (!path.empty() && path[0] == '/') return path;
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) return path;
  return cleanPath(std::string(buf) + "/" + path);
}

// Works on the text alone and ignores links on disk. "a/./b/../c" becomes "a/c", "../x" keeps its
// "..", "/.." becomes "/", and a path that cancels out, such as "a/..", becomes ".".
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

// An absolute name still lands below the folder: "out" and "/a" give "out/a".
std::string joinOut(const std::string& folder, const std::string& name) {
  if (folder.empty()) return cleanPath(name);
  return cleanPath(folder + "/" + name);
}

Status makeDirectories(const std::string& path, mode_t mode) {
  if (path.empty()) return fail("mkdir : " + errnoText(ENOENT));
  struct stat st {};
  // stat follows links, so a link to a folder counts as the folder.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail("mkdir " + path + ": " + errnoText(ENOTDIR));
  }
  // Parents first.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  // Stops the recursion at a part directly below the root or at a relative path of one part.
  if (slash != std::string::npos && slash > 0) {
    if (auto st = makeDirectories(trimmed.substr(0, slash), mode); !st) return st;
  }
  if (::mkdir(trimmed.c_str(), mode) != 0) {
    int err = errno;
    // Another process may have made the folder since the check above, which is as good as making
    // it here.
    if (err == EEXIST && ::stat(trimmed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail("mkdir " + path + ": " + errnoText(err));
  }
  return {};
}

bool isAtomicTempName(std::string_view name) {
  // Matched loosely (".<name>.tmp" and anything after) so that a change of
  // the suffix never lets one through.
  if (name.size() < 6 || name.front() != '.') return false;
  // The search starts at 2 so that at least one character stands between the dot and ".tmp";
  // ".a.tmp" is the shortest match.
  size_t tmp = name.find(".tmp", 2);
  return tmp != std::string_view::npos;
}

}  // namespace util
