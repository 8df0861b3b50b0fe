// Reference listing. libgit2's iterator sorts a directory as if each name
// ended in "/" and re-sorts packed references, which is not the order the
// queries promise, and it looks up every reference on its own; reading the
// refs directory and packed-refs ourselves is both ordered and one pass.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "gitutils/gitutils.hpp"
#include "util/files.hpp"

namespace gitutils {
namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isHex40(std::string_view s) {
  if (s.size() != 40) return false;
  for (char c : s)
    if (!isHex(c)) return false;
  return true;
}

// Folds ASCII letters only, independent of the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the first argument is folded. The second must already be lower case, which
// matchingReferences ensures before it builds the Walker.
bool sameHash(std::string_view a, std::string_view lowerHash) {
  if (a.size() != lowerHash.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lowerHash[i]) return false;
  return true;
}

// Entries git never treats as references: hidden names and lock files.
bool ignoredName(std::string_view name) {
  return name.empty() || name[0] == '.' || (name.size() >= 5 && name.substr(name.size() - 5) == ".lock");
}

// State of one listing. walk must finish before packed starts, because it fills loose, the set of
// names that shadow packed entries. hash and out are borrowed and must outlive the object. A
// method that returns false has set err, and the callers stop at once.
struct Walker {
  std::string_view hash;
  std::vector<Reference>* out;
  std::unordered_set<std::string> loose;
  std::string err;

  bool readLoose(const std::string& path, const std::string& name) {
    auto content = util::readFile(path);
    if (!content) {
      err = content.error();
      return false;
    }
    std::string_view v(*content);
    // Only the first line counts. An empty file leaves nothing to check and ends as an invalid
    // object name below.
    size_t end = v.find_first_of("\r\n");
    if (end != std::string_view::npos) v = v.substr(0, end);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    // Recorded before the content is judged: a loose reference that is symbolic or has another
    // hash must still hide a packed entry of the same name, whose value is outdated.
    loose.insert(name);
    if (v.starts_with("ref:")) return true;  // symbolic: no hash of its own
    if (!isHex40(v)) {
      err = "reference " + name + " holds no valid object name";
      return false;
    }
    if (sameHash(v, hash)) out->push_back({name, std::string(hash)});
    return true;
  }

  // prefix is the reference name of dirPath with a trailing slash, so names are built by appending
  // the entry. Subdirectories are walked at their place in the sorted order.
  bool walk(const std::string& dirPath, const std::string& prefix) {
    DIR* d = opendir(dirPath.c_str());
    if (!d) {
      // Only a missing top directory is accepted. A deeper one was just listed by its parent, so
      // its absence is an error.
      if (errno == ENOENT && prefix == "refs/") return true;
      err = "open " + dirPath + ": " + util::errnoText(errno);
      return false;
    }
    struct Entry {
      std::string name;
      unsigned char type;
    };
    // The directory is read completely and closed before any recursion, so one directory stream is
    // open at a time however deep the tree is.
    std::vector<Entry> entries;
    errno = 0;
    while (dirent* de = readdir(d)) {
      if (ignoredName(de->d_name)) continue;
      entries.push_back({de->d_name, de->d_type});
    }
    closedir(d);
    // Compares plain names, so directory "a" comes before file "a-b" and a/x is listed first.
    // Comparing full paths would reverse them, as "-" sorts before "/".
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (const Entry& e : entries) {
      std::string path = dirPath + "/" + e.name;
      unsigned char type = e.type;
      // Some file systems report no type, and a link's type says nothing about its target, so both
      // need a stat call. Links are followed, other entries are not; a dangling link or vanished
      // entry is skipped.
      if (type == DT_UNKNOWN || type == DT_LNK) {
        struct stat st {};
        if (type == DT_LNK ? stat(path.c_str(), &st) != 0 : lstat(path.c_str(), &st) != 0) continue;
        // A symbolic link to a directory is not followed (no cycles).
        if (S_ISDIR(st.st_mode)) type = e.type == DT_LNK ? DT_UNKNOWN : DT_DIR;
        else if (S_ISREG(st.st_mode)) type = DT_REG;
        else type = DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        if (!walk(path, prefix + e.name + "/")) return false;
      } else if (type == DT_REG) {
        if (!readLoose(path, prefix + e.name)) return false;
      }
    }
    return true;
  }

  bool packed(const std::string& path) {
    // Mapped rather than read: the file can hold hundreds of thousands of
    // references and is scanned once.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      // A repository whose references were never packed has no such file.
      if (errno == ENOENT) return true;
      err = "open " + path + ": " + util::errnoText(errno);
      return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      err = "read " + path + ": " + (S_ISDIR(st.st_mode) ? util::errnoText(EISDIR) : util::errnoText(errno));
      ::close(fd);
      return false;
    }
    // mmap rejects a length of zero, so an empty file has to be answered before it.
    if (st.st_size == 0) {
      ::close(fd);
      return true;
    }
    void* map = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    // errno is saved because close may change it. The mapping itself stays valid after the
    // descriptor is closed.
    int mapErr = errno;
    ::close(fd);
    if (map == MAP_FAILED) {
      err = "read " + path + ": " + util::errnoText(mapErr);
      return false;
    }
    // Matches are stored as strings of their own, so nothing in out points into the mapping once
    // it is removed.
    bool ok = scanPacked(std::string_view(static_cast<const char*>(map), size_t(st.st_size)));
    munmap(map, size_t(st.st_size));
    return ok;
  }

  bool scanPacked(std::string_view content) {
    std::string_view rest = content;
    size_t lineNo = 0;
    // True only directly after a reference line. A "^" line is accepted just there, so one at the
    // start, after a comment or after another "^" line is malformed.
    bool lastWasRef = false;
    while (!rest.empty()) {
      ++lineNo;
      size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      // A last line without a newline is still handled: line takes all that is left and rest
      // becomes empty, which ends the loop.
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty() || line[0] == '#') {
        lastWasRef = false;
        continue;
      }
      if (line[0] == '^') {
        // Peeled value of the annotated tag above; the tag itself never matches.
        if (!lastWasRef || !isHex40(line.substr(1))) return malformed(lineNo);
        lastWasRef = false;
        continue;
      }
      // 40 digits, one space and at least one character of name make 42; the name starts at index
      // 41.
      if (line.size() < 42 || line[40] != ' ' || !isHex40(line.substr(0, 40))) return malformed(lineNo);
      std::string_view name = line.substr(41);
      if (!name.starts_with("refs/")) return malformed(lineNo);
      // Set before the hash is compared, since a reference that does not match may be followed by
      // its peeled line too.
      lastWasRef = true;
      if (!sameHash(line.substr(0, 40), hash)) continue;
      std::string n(name);
      if (loose.count(n)) continue;  // the loose reference wins
      out->push_back({std::move(n), std::string(hash)});
    }
    return true;
  }

  bool malformed(size_t lineNo) {
    err = "packed-refs line " + std::to_string(lineNo) + " is malformed";
    return false;
  }
};

}  // namespace

// Loose references come first in the result, then the packed ones. On failure the matches
// collected so far are discarded.
util::Result<std::vector<Reference>> matchingReferences(const std::string& commonDir, std::string_view hash) {
  std::string lowerHash(hash);
  for (char& c : lowerHash) c = lower(c);
  std::vector<Reference> out;
  Walker w{lowerHash, &out, {}, {}};
  // Trailing slashes go first, so "/r/.git/" leads to "/r/.git/refs"; a lone "/" is kept.
  std::string base = commonDir;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (!w.walk(base + "/refs", "refs/") || !w.packed(base + "/packed-refs")) return util::fail(w.err);
  return out;
}

// Removes at most one prefix: "refs/remotes/origin/main" becomes "origin/main", and a name such as
// "HEAD" comes back unchanged.
std::string shortName(std::string_view refName) {
  for (std::string_view p : {"refs/heads/", "refs/tags/", "refs/remotes/"})
    if (refName.starts_with(p)) return std::string(refName.substr(p.size()));
  return std::string(refName);
}

}  // namespace gitutils
