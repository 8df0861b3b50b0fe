/*
 * Streams a directory's listing, and the contents of the files the engine asks for, over one gRPC
 * call. serveDiffCopy picks the directory, requestFilters turns the call's metadata into patterns,
 * and Transfer runs the exchange with a Walker that yields one entry at a time. A second thread
 * reads the engine's packets while the first one writes, and the two share the request state under
 * mu_. A file has to be listed before it can be asked for, by its position in the listing. The
 * filesync namespace holds the wire format and Go's mode bits and glob rules.
 */
#include "docker/session_filesync.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "docker/dockerignore.hpp"
#include "grpc/wire.hpp"
#include "util/files.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace docker {
namespace filesync {

// ---- wire -------------------------------------------------------------------

std::string encodeStat(const Stat& s) {
  // The casts keep the two's complement bits, which is how protobuf encodes a negative int64, such
  // as a modification time before 1970.
  grpc::wire::Writer w;
  w.optionalBytes(1, s.path)
      .optionalVarint(2, s.mode)
      .optionalVarint(3, s.uid)
      .optionalVarint(4, s.gid)
      .optionalVarint(5, static_cast<uint64_t>(s.size))
      .optionalVarint(6, static_cast<uint64_t>(s.modTime))
      .optionalBytes(7, s.linkname)
      .optionalVarint(8, static_cast<uint64_t>(s.devMajor))
      .optionalVarint(9, static_cast<uint64_t>(s.devMinor));
  return w.take();
}

std::string encodePacket(const Packet& p) {
  grpc::wire::Writer w;
  w.optionalVarint(1, p.type);
  // Present even when empty: only a missing stat ends the listing.
  if (p.stat) w.bytes(2, encodeStat(*p.stat));
  w.optionalVarint(3, p.id).optionalBytes(4, p.data);
  return w.take();
}

bool decodeStat(std::string_view in, Stat* out, std::string* err) {
  // Filled apart from *out, so a message that fails halfway leaves the caller's value untouched.
  // Unknown fields are skipped rather than refused, so an engine may send fields this code has no
  // use for.
  Stat s;
  bool ok = grpc::wire::message(in, err, [&](uint32_t field, uint32_t type, grpc::wire::Reader& r) {
    std::string_view b;
    uint64_t v = 0;
    switch (field) {
      case 1:
      case 7:
        if (!r.bytes(type, &b)) return false;
        (field == 1 ? s.path : s.linkname).assign(b);
        return true;
      case 2:
      case 3:
      case 4:
      case 5:
      case 6:
      case 8:
      case 9:
        if (!r.number(type, &v)) return false;
        if (field == 2) s.mode = static_cast<uint32_t>(v);
        if (field == 3) s.uid = static_cast<uint32_t>(v);
        if (field == 4) s.gid = static_cast<uint32_t>(v);
        if (field == 5) s.size = static_cast<int64_t>(v);
        if (field == 6) s.modTime = static_cast<int64_t>(v);
        if (field == 8) s.devMajor = static_cast<int64_t>(v);
        if (field == 9) s.devMinor = static_cast<int64_t>(v);
        return true;
      default: return r.skip(type);
    }
  });
  if (ok) *out = std::move(s);
  return ok;
}

bool decodePacket(std::string_view in, Packet* out, std::string* err) {
  Packet p;
  std::string statErr;
  bool ok = grpc::wire::message(in, err, [&](uint32_t field, uint32_t type, grpc::wire::Reader& r) {
    std::string_view b;
    uint64_t v = 0;
    switch (field) {
      case 1:
        if (!r.number(type, &v)) return false;
        p.type = static_cast<uint32_t>(v);
        return true;
      case 2:
        if (!r.bytes(type, &b)) return false;
        // The stat counts as present as soon as its field arrives, even with no bytes in it; this
        // is the counterpart of the unconditional bytes() in encodePacket.
        p.stat.emplace();
        if (!decodeStat(b, &*p.stat, &statErr)) return r.fail("stat: " + statErr);
        return true;
      case 3:
        if (!r.number(type, &v)) return false;
        p.id = static_cast<uint32_t>(v);
        return true;
      case 4:
        if (!r.bytes(type, &b)) return false;
        p.data.assign(b);
        return true;
      default: return r.skip(type);
    }
  });
  if (ok) *out = std::move(p);
  return ok;
}

// ---- Go semantics -----------------------------------------------------------

uint32_t goFileMode(mode_t mode) {
  // Go keeps the permission bits where Unix has them but uses its own flags for the file type:
  // 0100644 becomes plain 0644, and 040755 becomes 0755 with kModeDir. A regular file thus carries
  // no type flag, which pump relies on to tell what may be requested.
  uint32_t m = mode & 0777;
  switch (mode & S_IFMT) {
    case S_IFBLK: m |= kModeDevice; break;
    case S_IFCHR: m |= kModeDevice | kModeCharDevice; break;
    case S_IFDIR: m |= kModeDir; break;
    case S_IFIFO: m |= kModeNamedPipe; break;
    case S_IFLNK: m |= kModeSymlink; break;
    case S_IFSOCK: m |= kModeSocket; break;
    default: break;
  }
  if (mode & S_ISUID) m |= kModeSetuid;
  if (mode & S_ISGID) m |= kModeSetgid;
  if (mode & S_ISVTX) m |= kModeSticky;
  return m;
}

namespace {

// utf8.DecodeRuneInString: U+FFFD over one byte for an invalid sequence.
uint32_t decodeRune(std::string_view s, size_t* n) {
  uint32_t cp = 0;
  *n = util::decodeUtf8(s, 0, &cp);
  if (*n == 0) {
    *n = 1;
    return 0xFFFD;
  }
  return cp;
}

// Splits off the next chunk of a pattern: the stars before it and the text up
// to the next star outside a class.
std::string_view scanChunk(std::string_view& pattern, bool* star) {
  *star = false;
  while (!pattern.empty() && pattern[0] == '*') {
    pattern.remove_prefix(1);
    *star = true;
  }
  bool inRange = false;
  size_t i = 0;
  for (; i < pattern.size(); ++i) {
    char c = pattern[i];
    // An escaped character cannot open a class or end the chunk, so it is stepped over: in
    // "a\*b*c" the first chunk is "a\*b". A trailing backslash stays in the chunk for matchChunk
    // to reject.
    if (c == '\\') {
      if (i + 1 < pattern.size()) ++i;
    } else if (c == '[') {
      inRange = true;
    } else if (c == ']') {
      inRange = false;
    } else if (c == '*' && !inRange) {
      break;
    }
  }
  std::string_view chunk = pattern.substr(0, i);
  pattern.remove_prefix(i);
  return chunk;
}

// Reads one end of a class range, with its escape if it has one, and moves chunk past it. True
// also promises that chunk is not empty afterwards, so matchChunk may look at chunk[0] without a
// check; a class with no closing bracket therefore fails here.
bool classEnd(std::string_view& chunk, uint32_t* r) {
  if (chunk.empty() || chunk[0] == '-' || chunk[0] == ']') return false;
  if (chunk[0] == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) return false;
  }
  size_t n = 0;
  *r = decodeRune(chunk, &n);
  bool bad = *r == 0xFFFD && n == 1;
  chunk.remove_prefix(n);
  return !bad && !chunk.empty();
}

// 1: the chunk matches a prefix of s (*rest: the remainder); 0: no match;
// -1: malformed pattern.
int matchChunk(std::string_view chunk, std::string_view s, std::string_view* rest) {
  // After a mismatch the rest of the chunk is still parsed, without touching s, because a
  // malformed pattern has to be told apart from one that does not match. The checks on failed also
  // keep s[0] from being read when s is empty.
  bool failed = false;
  while (!chunk.empty()) {
    if (!failed && s.empty()) failed = true;
    size_t n = 0;
    switch (chunk[0]) {
      case '[': {
        uint32_t r = 0;
        if (!failed) {
          r = decodeRune(s, &n);
          s.remove_prefix(n);
        }
        chunk.remove_prefix(1);
        bool negated = !chunk.empty() && chunk[0] == '^';
        if (negated) chunk.remove_prefix(1);
        bool match = false;
        // ranges counts what the class holds so far, so that a ']' right after the opening is not
        // taken for the end; classEnd then rejects it as malformed.
        for (int ranges = 0;; ++ranges) {
          if (!chunk.empty() && chunk[0] == ']' && ranges > 0) {
            chunk.remove_prefix(1);
            break;
          }
          uint32_t lo = 0, hi = 0;
          if (!classEnd(chunk, &lo)) return -1;
          hi = lo;
          if (chunk[0] == '-') {
            chunk.remove_prefix(1);
            if (!classEnd(chunk, &hi)) return -1;
          }
          if (lo <= r && r <= hi) match = true;
        }
        if (match == negated) failed = true;
        break;
      }
      case '?':
        if (!failed) {
          if (s[0] == '/') failed = true;
          decodeRune(s, &n);
          s.remove_prefix(n);
        }
        chunk.remove_prefix(1);
        break;
      case '\\':
        chunk.remove_prefix(1);
        if (chunk.empty()) return -1;
        [[fallthrough]];
      default:
        if (!failed) {
          if (chunk[0] != s[0]) failed = true;
          s.remove_prefix(1);
        }
        chunk.remove_prefix(1);
    }
  }
  if (failed) return 0;
  *rest = s;
  return 1;
}

}  // namespace

// Matches the whole name as Go's filepath.Match does, chunk by chunk; a malformed pattern counts
// as no match. For "a*b" and "axxb" the chunk "a" leaves "xxb", then the starred chunk "b" is
// tried at each later position until it uses up the name.
bool goMatch(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    bool star = false;
    std::string_view chunk = scanChunk(pattern, &star);
    if (star && chunk.empty()) return name.find('/') == std::string_view::npos;
    std::string_view t;
    int r = matchChunk(chunk, name, &t);
    // The last chunk has to reach the end of the name; a match that leaves text over is only good
    // if more of the pattern follows.
    if (r == 1 && (t.empty() || !pattern.empty())) {
      name = t;
      continue;
    }
    if (r < 0) return false;
    bool found = false;
    if (star) {
      // The star takes one more byte each round and stops at a slash, so "*.c" does not match
      // "a/b.c".
      for (size_t i = 0; i < name.size() && name[i] != '/'; ++i) {
        r = matchChunk(chunk, name.substr(i + 1), &t);
        if (r == 1) {
          // A match that comes too early is passed over: "*.go" on "a.go.go" first fits after "a"
          // with ".go" left, and the search goes on to the second one.
          if (pattern.empty() && !t.empty()) continue;
          name = t;
          found = true;
          break;
        }
        if (r < 0) return false;
      }
    }
    if (!found) return false;
  }
  return name.empty();
}

}  // namespace filesync

namespace {

using filesync::Packet;
using filesync::Stat;

std::string errnoText(int e) { return std::strerror(e); }

// ---- request options --------------------------------------------------------

bool goParseBoolTrue(std::string_view s) {
  return s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True";
}

// url.QueryUnescape; nullopt for a malformed escape.
std::optional<std::string> queryUnescape(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // Both digits have to lie inside the string: "%4" at the end is malformed, "%41" gives 'A'.
      if (i + 2 >= s.size() || hex(s[i + 1]) < 0 || hex(s[i + 2]) < 0) return std::nullopt;
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Every value of a request option. Newer engines escape all values of a key
// holding non-ASCII text and say so in "<key>-encoded".
std::vector<std::string> option(const grpc::Metadata& md, const std::string& key) {
  auto vals = grpc::values(md, key);
  auto encoded = grpc::values(md, key + "-encoded");
  if (!encoded.empty() && goParseBoolTrue(encoded.front()))
    for (auto& v : vals) v = queryUnescape(v).value_or("");  // as the engine's own decoding does
  return vals;
}

// ---- paths --------------------------------------------------------------------

std::string baseName(const std::string& p) {
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string dirName(const std::string& p) {
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

// filepath.Join of paths below the root, where ".." stops at the root.
std::string joinBelow(const std::string& a, const std::string& b) {
  // The leading slash makes the tree's root the top: joining "a" and "../../b" gives "b". The root
  // itself is written ".", since openat and fstatat need a relative, non-empty path here.
  std::string c = util::cleanPath("/" + a + "/" + b);
  return c == "/" ? "." : c.substr(1);
}

size_t slashes(std::string_view s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '/')); }

// Removes the paths below an earlier one; nullopt when one of them is the
// root itself, which leaves nothing to filter (fsutil's dedupePaths).
std::optional<std::vector<std::string>> dedupePaths(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  std::string last;
  for (const auto& s : in) {
    if (s == ".") return std::nullopt;
    // The comparison is with the last kept path alone: "a", "a/b", "c" becomes "a", "c", while
    // "a/b" before "a" keeps both. The added slash keeps "ab" from counting as below "a".
    if (s.compare(0, last.size() + 1, last + "/") == 0) continue;
    out.push_back(s);
    last = s;
  }
  return out;
}

// A pattern with more segments than the path is cut to the path's depth;
// matching it then is only partial: the directory may hold a match.
std::pair<bool, bool> matchPrefix(std::string_view pattern, std::string_view path) {
  size_t depth = slashes(path);
  bool partial = false;
  if (slashes(pattern) > depth) {
    size_t pos = 0;
    // Finds the slash after the path's last level: for the pattern "a/b/c" and the path "x/y"
    // depth is 1, pos goes to 2, then 4, and the pattern is cut to "a/b".
    for (size_t k = 0; k <= depth; ++k) pos = pattern.find('/', pos) + 1;
    pattern = pattern.substr(0, pos - 1);
    partial = true;
  }
  return {filesync::goMatch(pattern, path), partial};
}

bool containsWildcards(std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\') {
      ++i;
    } else if (name[i] == '*' || name[i] == '?' || name[i] == '[') {
      return true;
    }
  }
  return false;
}

bool notFound(int e) { return e == ENOENT || e == ENOTDIR; }

// Sorted names of a directory, "." and ".." left out. Takes fd.
bool readNames(int fd, DIR** out, std::vector<std::string>* names) {
  // fdopendir takes the descriptor over only when it succeeds, so a failure has to close it here.
  // On success the caller gets an open stream in *out and must close it.
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int e = errno;
    ::close(fd);
    errno = e;
    return false;
  }
  // readdir returns null both at the end and on an error, and errno is the only difference, so it
  // is cleared before every call.
  errno = 0;
  while (struct dirent* de = ::readdir(d)) {
    if (std::strcmp(de->d_name, ".") != 0 && std::strcmp(de->d_name, "..") != 0) names->emplace_back(de->d_name);
    errno = 0;
  }
  if (errno != 0) {
    int e = errno;
    ::closedir(d);
    errno = e;
    return false;
  }
  std::sort(names->begin(), names->end());
  *out = d;
  return true;
}

// Resolves the symlinks along followpaths, relative to the root, into the
// paths and link targets that must be sent (fsutil's FollowLinks).
class LinkResolver {
 public:
  explicit LinkResolver(int rootFd) : root_(rootFd) {}

  bool add(std::string p, int depth = 0) {
    if (depth > 255) return fail("too many levels of symbolic links resolving " + util::goQuote(p));
    std::string current = ".";
    // The path is resolved one segment at a time, as a link in the middle changes where the
    // remainder leads.
    for (;;) {
      size_t slash = p.find('/');
      std::string part = p.substr(0, slash);
      p = slash == std::string::npos ? "" : p.substr(slash + 1);
      current = joinBelow(current, part);
      std::vector<std::string> targets;
      if (!readSymlink(current, true, &targets)) return false;
      if ((p.empty() || !targets.empty()) && resolved.count(current)) return true;
      if (!targets.empty()) {
        // The link itself has to be sent along with what it points to, and the remainder of the
        // path is appended to each target. With "cur" linking to "v1", "cur/f" adds "cur" and
        // "v1/f".
        resolved.insert(current);
        for (const auto& t : targets)
          if (!add(util::cleanPath(t + "/" + p), depth + 1)) return false;
        return true;
      }
      if (p.empty()) {
        resolved.insert(current);
        return true;
      }
    }
  }

  std::set<std::string> resolved;
  std::string error;

 private:
  bool fail(std::string e) {
    error = std::move(e);
    return false;
  }

  bool readSymlink(const std::string& p, bool wildcard, std::vector<std::string>* out) {
    std::string base = baseName(p);
    if (wildcard && containsWildcards(base)) {
      std::string dir = dirName(p);
      int fd = ::openat(root_, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      DIR* d = nullptr;
      std::vector<std::string> names;
      if (fd < 0 || !readNames(fd, &d, &names)) {
        if (notFound(errno)) return true;
        return fail("readdir " + dir + ": " + errnoText(errno));
      }
      ::closedir(d);
      for (const auto& n : names)
        if (filesync::goMatch(base, n) && !readSymlink(dir == "." ? n : dir + "/" + n, false, out)) return false;
      return true;
    }
    struct stat st {};
    if (::fstatat(root_, p.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (notFound(errno)) return true;
      return fail("lstat " + p + ": " + errnoText(errno));
    }
    if (!S_ISLNK(st.st_mode)) return true;
    std::string link(4096, '\0');
    ssize_t n = ::readlinkat(root_, p.c_str(), link.data(), link.size());
    if (n < 0) return fail("readlink " + p + ": " + errnoText(errno));
    link.resize(static_cast<size_t>(n));
    link = util::cleanPath(link);
    // An absolute target is taken from the tree's root, not the machine's, as add joins it below
    // the root. A relative one starts at the link's directory: "a/l" with the target "../b" gives
    // "/b".
    out->push_back(link.front() == '/' ? link : util::cleanPath("/" + dirName(p) + "/" + link));
    return true;
  }

  int root_;
};

struct Filters {
  std::optional<std::vector<std::string>> includes;  // nullopt: everything
  PatternMatcher excludes;
};

// ---- the walk ---------------------------------------------------------------

// The entries of a directory tree one at a time, in the engine's order:
// depth first, a directory before its contents, names in byte order.
class Walker {
 public:
  Walker(const SyncedDir& dir, Filters filters, const DiffCopyHooks& hooks)
      : dir_(dir), filters_(std::move(filters)), hooks_(hooks) {}
  ~Walker() {
    for (auto& l : stack_) ::closedir(l.dir);
    if (root_ >= 0) ::close(root_);
  }
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  bool open(std::string* err) {
    root_ = ::open(dir_.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The stream made from the descriptor closes it in the end, while root_ is still needed to
    // open files later, so the listing works on a duplicate.
    int fd = root_ >= 0 ? ::fcntl(root_, F_DUPFD_CLOEXEC, 0) : -1;
    Level top;
    if (fd < 0 || !readNames(fd, &top.dir, &top.names)) {
      *err = "error checking context: can't open directory '" + dir_.root + "': " + errnoText(errno);
      return false;
    }
    top.included = !filters_.includes.has_value();
    stack_.push_back(std::move(top));
    return true;
  }

  int rootFd() const { return root_; }

  // 1: *out is the next entry; 0: the end; -1: failed (*err).
  int next(Stat* out, std::string* err) {
    while (!stack_.empty()) {
      Level& top = stack_.back();
      if (top.next >= top.names.size()) {
        ::closedir(top.dir);
        stack_.pop_back();
        continue;
      }
      const std::string& name = top.names[top.next++];
      std::string rel = top.rel.empty() ? name : top.rel + "/" + name;
      if (dir_.leaveOut.count(rel)) continue;
      // This restricts the top level alone: what lies below an allowed directory is not checked
      // against the set.
      if (dir_.only && top.rel.empty() && !dir_.only->count(rel)) continue;
      struct stat st {};
      if (::fstatat(::dirfd(top.dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone since the directory was read
        *err = "error checking context: can't stat '" + rel + "': " + errnoText(errno);
        return -1;
      }
      bool isDir = S_ISDIR(st.st_mode);
      if (!isDir && dir_.neverSend && dir_.neverSend(rel)) continue;
      bool included = top.included;
      if (!included) {
        // A full match takes the entry and, through top.included, the includes are not consulted
        // again below a directory; a partial one says only that the path fits the start of a
        // longer pattern. With the pattern "a/b", directory "a" is partial and sent without taking
        // "a/c", and "a/b" is full.
        bool matched = false, partial = true;
        for (const auto& p : *filters_.includes) {
          auto [m, part] = matchPrefix(p, rel);
          if (!m) continue;
          matched = true;
          if (!part) {
            partial = false;
            break;
          }
        }
        // A partial match only lets a directory through, for what may match below it.
        if (!matched || (partial && !isDir)) continue;
        included = !partial;
      }
      PatternMatcher::DirMatch excl;
      // The parent's match result is passed in, except at the top, and a directory's own result is
      // kept in excl for its children.
      if (!filters_.excludes.empty() &&
          filters_.excludes.decide(rel, top.rel.empty() ? nullptr : &top.excl, isDir ? &excl : nullptr)) {
        // Walked all the same when an exception names something below it;
        // the directory is then sent too, as its entries need a parent.
        if (!isDir || !filters_.excludes.hasExceptions() || !filters_.excludes.mayReincludeBelow(rel)) continue;
      }
      if (S_ISSOCK(st.st_mode)) {
        if (hooks_.onSkipped) hooks_.onSkipped(dir_.name, rel);
        continue;
      }

      Stat s;
      s.path = rel;
      s.mode = filesync::goFileMode(st.st_mode);
      s.uid = dir_.resetOwner ? 0 : st.st_uid;
      s.gid = dir_.resetOwner ? 0 : st.st_gid;
      s.size = isDir ? 0 : static_cast<int64_t>(st.st_size);
      s.modTime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
      if (S_ISLNK(st.st_mode)) {
        // Some file systems, /proc among them, report a size of zero for links, hence the lower
        // bound.
        std::string link(static_cast<size_t>(std::max<off_t>(st.st_size, 255)) + 1, '\0');
        ssize_t n = ::readlinkat(::dirfd(top.dir), name.c_str(), link.data(), link.size());
        if (n < 0) {
          *err = "error checking context: can't read link '" + rel + "': " + errnoText(errno);
          return -1;
        }
        link.resize(static_cast<size_t>(n));
        s.linkname = std::move(link);
      } else if (!isDir && st.st_nlink > 1) {
        // Later names of a file go as links to the first one sent.
        auto [it, first] = linked_.try_emplace({st.st_dev, st.st_ino}, rel);
        // Only entries that passed the filters are in linked_, so a link never points at a name
        // left out of the listing. If "a" and "b" are one file, "a" goes with its size and "b"
        // with linkname "a" and size 0.
        if (!first) {
          s.linkname = it->second;
          s.size = 0;
        }
      }
      if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)) {
        // The old 8/12-bit split, as fsutil computes it.
        auto dev = static_cast<uint64_t>(st.st_rdev);
        // For example, 0x801 gives major 8 and minor 1.
        s.devMajor = static_cast<int64_t>((dev >> 8) & 0xfff);
        s.devMinor = static_cast<int64_t>((dev & 0xff) | ((dev >> 12) & 0xfff00));
      }
      if (isDir) {
        // Opened before the entry is returned, so a directory that vanished or became a link in
        // the meantime is left out of the listing altogether. O_NOFOLLOW and the parent's
        // descriptor keep the walk from leaving the tree through such a link.
        int fd = ::openat(::dirfd(top.dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        Level sub;
        if (fd < 0 || !readNames(fd, &sub.dir, &sub.names)) {
          if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) continue;  // replaced since
          *err = "error checking context: can't open directory '" + rel + "': " + errnoText(errno);
          return -1;
        }
        sub.rel = rel;
        sub.included = included;
        sub.excl = std::move(excl);
        stack_.push_back(std::move(sub));  // `top` is not used after this
      }
      *out = std::move(s);
      return 1;
    }
    return 0;
  }

 private:
  // One open directory on the path from the root to the current entry, with the place reached in
  // it.
  struct Level {
    DIR* dir = nullptr;
    std::string rel;  // "" for the root
    std::vector<std::string> names;
    size_t next = 0;
    bool included = false;  // an include pattern took the whole directory
    PatternMatcher::DirMatch excl;
  };

  const SyncedDir& dir_;
  Filters filters_;
  const DiffCopyHooks& hooks_;
  int root_ = -1;
  std::vector<Level> stack_;
  std::map<std::pair<dev_t, ino_t>, std::string> linked_;
};

// Opens a listed file for reading without following any symlink on the way:
// the tree may have changed since it was listed, and nothing outside the
// root may be sent.
int openBelow(int rootFd, const std::string& rel) {
  int dir = rootFd;
  size_t start = 0;
  for (;;) {
    size_t slash = rel.find('/', start);
    std::string part = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // Parents are opened with O_PATH, only as a step to the next segment, and O_NONBLOCK keeps the
    // open from hanging if a pipe now stands where the file was.
    int flags = slash == std::string::npos ? O_RDONLY | O_NONBLOCK | O_NOCTTY : O_PATH | O_DIRECTORY;
    int fd = ::openat(dir, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    int e = errno;
    // The parent is no longer needed once the child is open; rootFd belongs to the walker and
    // stays open. The caller owns the descriptor returned, or gets -1 with errno set.
    if (dir != rootFd) ::close(dir);
    errno = e;
    if (fd < 0 || slash == std::string::npos) return fd;
    dir = fd;
    start = slash + 1;
  }
}

// ---- one call -----------------------------------------------------------------

class Transfer {
 public:
  Transfer(grpc::Call& call, const SyncedDir& dir, const DiffCopyHooks& hooks)
      : call_(call), dir_(dir), hooks_(hooks) {}

  grpc::Status run(Filters filters) {
    Walker walker(dir_, std::move(filters), hooks_);
    std::string err;
    // Done before the reader thread starts, so this early return leaves no thread to join.
    if (!walker.open(&err)) return sendError(err);
    // The engine asks for files while the listing is still being sent and
    // waits for their content before it reads on: requests are read on a
    // thread of their own so that neither side stalls.
    std::thread reader([this] { readRequests(); });
    grpc::Status st = pump(walker);
    // Ends once the engine sent FIN or ERR or ended the call, which it does
    // on any error sent to it.
    reader.join();
    return st;
  }

  uint64_t sent() const { return sent_; }

  grpc::Status sendError(const std::string& message) {
    Packet p;
    p.type = filesync::kErr;
    p.data = message;
    (void)call_.write(filesync::encodePacket(p));  // the status below says it as well
    return {grpc::Code::Unknown, message};
  }

 private:
  void readRequests() {
    for (;;) {
      std::optional<std::string> msg = call_.read();
      // Taken only after the read, which can block for a long time; pump would otherwise be held
      // up.
      std::lock_guard<std::mutex> lk(mu_);
      Packet p;
      std::string err;
      if (!msg) {
        ended_ = true;
      } else if (!filesync::decodePacket(*msg, &p, &err)) {
        failure_ = "invalid packet from the engine: " + err;
      } else if (p.type == filesync::kReq) {
        // Moving the entry from files_ to pending_ makes each id good for one request; a second
        // one fails as invalid, as does the id of a directory or symlink.
        auto it = files_.find(p.id);
        if (it == files_.end()) {
          failure_ = "invalid file id " + std::to_string(p.id);
        } else {
          pending_.emplace_back(p.id, std::move(it->second));
          files_.erase(it);
        }
      } else if (p.type == filesync::kFin) {
        fin_ = true;
      } else if (p.type == filesync::kErr) {
        failure_ = "error from receiver: " + p.data;
      }
      cv_.notify_one();
      if (ended_ || fin_ || !failure_.empty()) return;
    }
  }

  bool send(const Packet& p, bool counted) {
    std::string msg = filesync::encodePacket(p);
    size_t n = msg.size();
    if (!call_.write(std::move(msg))) return false;
    // Progress counts encoded packets with an entry or data in them, not the bare end marks.
    if (counted) {
      sent_ += n;
      if (hooks_.onProgress) hooks_.onProgress(dir_.name, sent_, false);
    }
    return true;
  }

  static grpc::Status gone() { return {grpc::Code::Cancelled, "the engine ended the file transfer"}; }

  grpc::Status pump(Walker& walker) {
    bool listing = true;
    bool dataTurn = false;
    uint32_t nextId = 0;
    struct Current {
      uint32_t id = 0;
      std::string path;
      int fd = -1;
    };
    std::optional<Current> cur;
    struct Closer {
      std::optional<Current>& c;
      ~Closer() {
        if (c && c->fd >= 0) ::close(c->fd);
      }
    } closer{cur};
    std::vector<char> buf(filesync::kChunkSize);

    for (;;) {
      {
        std::unique_lock<std::mutex> lk(mu_);
        // Sleeps only when there is nothing left to list and no file in hand; otherwise the state
        // is just looked at between two packets. The reader's notify ends the wait.
        if (!cur && !listing) cv_.wait(lk, [&] { return fin_ || ended_ || !failure_.empty() || !pending_.empty(); });
        if (!failure_.empty()) return {grpc::Code::Unknown, failure_};
        if (fin_) break;
        if (ended_) return gone();
        if (!cur && !pending_.empty()) {
          cur = Current{pending_.front().first, std::move(pending_.front().second), -1};
          pending_.pop_front();
        }
      }

      // Listing and content take turns, so that neither waits for the other.
      if (cur && (!listing || dataTurn)) {
        // Handing the turn back after one chunk lets the listing send an entry next, for as long
        // as it lasts.
        dataTurn = false;
        if (cur->fd < 0) {
          cur->fd = openBelow(walker.rootFd(), cur->path);
          struct stat st {};
          // The name may have been given to something else since the listing, and only a regular
          // file has contents to send. EINVAL selects the message about a replaced file below.
          if (cur->fd >= 0 && (::fstat(cur->fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(cur->fd);
            cur->fd = -1;
            errno = EINVAL;
          }
          if (cur->fd < 0)
            return sendError("error checking context: can't open '" + cur->path + "': " +
                             (errno == ELOOP || errno == ENOTDIR || errno == EINVAL
                                  ? std::string("it was replaced since it was listed")
                                  : errnoText(errno)));
        }
        // The file ends where read says so, not at the size listed, so one that grew or shrank
        // goes as it is now.
        ssize_t n = ::read(cur->fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return sendError("error reading '" + cur->path + "' for the build context: " + errnoText(errno));
        Packet p;
        p.type = filesync::kData;
        p.id = cur->id;
        if (n > 0) {
          p.data.assign(buf.data(), static_cast<size_t>(n));
          if (!send(p, true)) return gone();
          continue;
        }
        ::close(cur->fd);
        cur.reset();
        if (!send(p, false)) return gone();  // the empty chunk ends the file
        continue;
      }

      if (listing) {
        dataTurn = true;
        Stat s;
        std::string err;
        int r = walker.next(&s, &err);
        if (r < 0) return sendError(err);
        Packet p;
        p.type = filesync::kStat;
        // A stat packet without a stat ends the listing; file requests go on being served until
        // the engine's FIN.
        if (r == 0) {
          listing = false;
          if (!send(p, false)) return gone();
          continue;
        }
        if ((s.mode & filesync::kModeType) == 0) {
          // Known before the engine can ask for it.
          std::lock_guard<std::mutex> lk(mu_);
          files_.emplace(nextId, s.path);
        }
        // Counts every entry, as the stat packet carries no id and the number is the place in the
        // listing. For a directory "a", a file "a/f", a symlink "a/l" and a file "b" the ids are 0
        // to 3, and only 1 and 3 can be asked for.
        ++nextId;
        p.stat = std::move(s);
        if (!send(p, true)) return gone();
      }
    }
    // Reached only by the break on the engine's FIN, which is answered in kind.
    Packet fin;
    fin.type = filesync::kFin;
    if (!send(fin, false)) return gone();
    return grpc::Status::ok();
  }

  grpc::Call& call_;
  const SyncedDir& dir_;
  const DiffCopyHooks& hooks_;
  uint64_t sent_ = 0;

  std::mutex mu_;
  std::condition_variable cv_;
  std::unordered_map<uint32_t, std::string> files_;  // listed, not asked for yet
  std::deque<std::pair<uint32_t, std::string>> pending_;
  bool fin_ = false;
  bool ended_ = false;
  std::string failure_;
};

}  // namespace

namespace {

// The filters a call asks for; false and *err when they cannot be applied.
bool requestFilters(const grpc::Metadata& md, const SyncedDir& dir, Filters* filters, std::string* err) {
  auto includes = option(md, "include-patterns");
  if (!includes.empty()) {
    filters->includes.emplace();
    for (const auto& p : includes) filters->includes->push_back(util::cleanPath(p));
  }
  auto follow = option(md, "followpaths");
  if (!follow.empty()) {
    int root = ::open(dir.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
      *err = "failed to resolve " + dir.root + ": " + errnoText(errno);
      return false;
    }
    LinkResolver resolver(root);
    bool ok = true;
    for (const auto& p : follow)
      if (!(ok = resolver.add(p))) break;
    ::close(root);
    if (!ok) {
      *err = resolver.error;
      return false;
    }
    // The set is sorted, so a path comes before what lies below it and dedupePaths can drop the
    // latter.
    auto targets = dedupePaths({resolver.resolved.begin(), resolver.resolved.end()});
    if (targets) {
      // The targets are added to the includes, not put in their place; with no includes they
      // become the whole filter.
      std::vector<std::string> all = filters->includes.value_or(std::vector<std::string>{});
      all.insert(all.end(), targets->begin(), targets->end());
      filters->includes = dedupePaths(all);
    }
  }
  std::vector<std::string> excludes;
  for (const auto& p : option(md, "exclude-patterns")) {
    std::string t = util::trim(p);
    if (!t.empty()) excludes.push_back(util::cleanPath(t));
  }
  auto matcher = PatternMatcher::compile(excludes);
  if (!matcher) {
    *err = "invalid excludepatterns: " + matcher.error();
    return false;
  }
  filters->excludes = std::move(*matcher);
  return true;
}

}  // namespace

// Handles one DiffCopy call. An unknown directory is refused by status alone; a filter that cannot
// be applied also goes out as an error packet, and the transfer is not run. The last progress
// report, with true, comes after success and failure alike.
grpc::Status serveDiffCopy(grpc::Call& call, const std::vector<SyncedDir>& dirs, const DiffCopyHooks& hooks) {
  const grpc::Metadata& md = call.metadata();
  auto names = option(md, "dir-name");
  std::string name = names.empty() ? "" : names.front();
  auto dir = std::find_if(dirs.begin(), dirs.end(), [&](const SyncedDir& d) { return d.name == name; });
  if (dir == dirs.end()) return {grpc::Code::NotFound, "no access allowed to dir " + util::goQuote(name)};

  Transfer transfer(call, *dir, hooks);
  Filters filters;
  std::string err;
  grpc::Status st =
      requestFilters(md, *dir, &filters, &err) ? transfer.run(std::move(filters)) : transfer.sendError(err);
  if (hooks.onProgress) hooks.onProgress(dir->name, transfer.sent(), true);
  return st;
}

}  // namespace docker
