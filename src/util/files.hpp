// File helpers shared by the commands that write result files.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace util {

// Text of errno, as the C library gives it.
std::string errnoText(int err);

// Reads a whole file.
Result<std::string> readFile(const std::string& path);

// Reads a whole file that must be a regular one. Opened without blocking, so
// that a FIFO or a device planted at the path fails at once, naming it,
// instead of holding the run.
Result<std::string> readRegularFile(const std::string& path);

// What a written file holds. Files with secrets never keep group or other
// permission bits, whatever mode they are created with or replace, belong to
// the user running tarnwick whoever owned the file they replace, and are
// only written beneath the working directory (see resolveBeneath).
enum class FileKind { plain, secret };

// A file's folder, opened beneath the working directory, and its name there.
class BeneathPath {
 public:
  BeneathPath(int dir, std::string folder, std::string name);
  ~BeneathPath();
  BeneathPath(BeneathPath&& o) noexcept;
  BeneathPath& operator=(BeneathPath&&) = delete;
  BeneathPath(const BeneathPath&) = delete;
  BeneathPath& operator=(const BeneathPath&) = delete;

  int dir() const { return dir_; }                       // an O_PATH descriptor for the *at calls
  int release();                                         // the descriptor, now the caller's to close
  const std::string& folder() const { return folder_; }  // "" for the working directory
  const std::string& name() const { return name_; }
  // The path from the working directory with every link resolved: "name" or
  // "folder/name".
  std::string relative() const;

 private:
  int dir_;
  std::string folder_;
  std::string name_;
};

// What resolveBeneath does with a symbolic link as the last part of the path.
enum class LastLink { keep, follow };

// Resolves `path` folder by folder beneath the working directory, following
// links as long as they stay inside it (an absolute link too, when it points
// inside). Fails naming the path when it leads outside, when a folder on the
// way is missing or when the last part is a folder. The last part need not
// exist.
Result<BeneathPath> resolveBeneath(const std::string& path, LastLink last);

// Creates the folder and its parents, all beneath the working directory.
Status makeDirectoriesBeneath(const std::string& path, mode_t mode);

// Replaces `path` atomically: writes a temporary file in the same directory,
// then renames it over `path`, so that a symbolic link at the path is
// replaced, never written through. A regular file being replaced gives its
// permission bits (set-id bits dropped, as a write drops them) and, when run
// as root, its owner and group; otherwise the file gets `mode` as reduced by
// the file-creation mask.
Status writeFileAtomic(const std::string& path, std::string_view content, mode_t mode, FileKind kind = FileKind::plain);

// An atomic replacement as above, prepared first and made visible by
// commit(). Destroyed uncommitted, it removes its temporary file.
class AtomicFile {
 public:
  AtomicFile(std::string path, mode_t mode, FileKind kind = FileKind::plain);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  Status open();
  Status write(std::string_view data);
  Status commit();

 private:
  std::string path_;
  std::string tmp_;      // its path, for the signal handler
  std::string tmpName_;  // its name in dir_
  mode_t mode_;
  FileKind kind_;
  int dir_ = -1;
  std::string name_;
  int fd_ = -1;
};

// Whether a file name is one of AtomicFile's temporary names (".<name>.tmp…").
bool isAtomicTempName(std::string_view name);

// The path joined to the working directory when it is relative.
std::string absolutePath(const std::string& path);

// Cleans a slash-separated path like Go's path.Clean.
std::string cleanPath(std::string_view p);

// The folder and the name joined with "/" and cleaned; an empty folder is
// the working directory.
std::string joinOut(const std::string& folder, const std::string& name);

// Creates the folder and its parents.
Status makeDirectories(const std::string& path, mode_t mode);

}  // namespace util
