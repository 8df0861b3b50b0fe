// File helpers shared by the commands that write result files.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace util {

// Text of errno, as the C library gives it.
std::string errnoText(int err);

// Reads a whole file; nullopt with the error text in *err on failure.
std::optional<std::string> readFile(const std::string& path, std::string* err);

// Opens (creating with `mode` when absent, truncating when present - an
// existing file keeps its mode) and writes `content`. Returns "" on success,
// otherwise the error text in the form "open PATH: reason".
std::string writeFileTruncate(const std::string& path, std::string_view content, mode_t mode);

// Replaces `path` atomically: writes a temporary file in the same directory,
// then renames it over `path`. A new file gets `mode`; an existing one keeps
// its mode. Returns "" on success, otherwise the error text.
std::string writeFileAtomic(const std::string& path, std::string_view content, mode_t mode);

// An atomic replacement that is prepared first and made visible by commit().
class AtomicFile {
 public:
  AtomicFile(std::string path, mode_t mode);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // "" on success, otherwise the error text.
  std::string open();
  std::string write(std::string_view data);
  std::string commit();

 private:
  std::string path_;
  std::string tmp_;
  mode_t mode_;
  int fd_ = -1;
};

// Whether a file name is one of AtomicFile's temporary names (".<name>.tmp…").
bool isAtomicTempName(std::string_view name);

// The path joined to the working directory when it is relative.
std::string absolutePath(const std::string& path);

// Cleans a slash-separated path like Go's path.Clean.
std::string cleanPath(std::string_view p);

}  // namespace util
