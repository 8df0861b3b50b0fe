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

// What a written file holds. Files with secrets never keep group or other
// permission bits, whatever mode they are created with or replace.
enum class FileKind { plain, secret };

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
  std::string tmp_;
  mode_t mode_;
  FileKind kind_;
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
