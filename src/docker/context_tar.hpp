// The build context as a tar stream made on demand: each read() walks a little
// further through the directory and hands out the next bytes, so the context
// is never held in memory or in a temporary file.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "docker/dockerignore.hpp"

struct archive;

namespace docker {

class ContextTar {
 public:
  // root: the context directory; matcher: the .dockerignore patterns (the
  // Dockerfile and .dockerignore themselves are always kept by the caller).
  ContextTar(std::string root, PatternMatcher matcher);
  ~ContextTar();
  ContextTar(const ContextTar&) = delete;
  ContextTar& operator=(const ContextTar&) = delete;

  // Fills buf; returns the byte count, 0 at the end, -1 on failure (error()).
  long read(char* buf, size_t len);
  const std::string& error() const { return error_; }
  // Called for each entry left out because tar cannot carry it (sockets).
  std::function<void(const std::string& path)> onSkipped;

  // Appends produced archive bytes; used by libarchive's write callback.
  void appendOutput(const void* data, size_t len);

 private:
  struct Dir {
    std::string rel;  // "" for the root
    std::vector<std::string> names;
    size_t next = 0;
  };
  bool step();  // produces more output; false on failure
  bool openDir(const std::string& rel);
  bool addEntry(const std::string& rel);
  bool fail(const std::string& message);
  std::string absolute(const std::string& rel) const;

  std::string root_;
  PatternMatcher matcher_;
  struct archive* ar_ = nullptr;
  std::vector<Dir> stack_;
  bool started_ = false;
  bool closed_ = false;
  std::string error_;

  std::string out_;
  size_t outPos_ = 0;

  int fd_ = -1;  // regular file being copied
  std::string fdPath_;
  int64_t remaining_ = 0;
  std::unique_ptr<char[]> chunk_;
};

}  // namespace docker
