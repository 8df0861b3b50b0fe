// The build context as a tar stream made on demand: each read() walks a little
// further through the directory and hands out the next bytes, so the context
// is never held in memory or in a temporary file.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "docker/dockerignore.hpp"
#include "util/result.hpp"

struct archive;

namespace docker {

// Whether a path, relative to the working directory, names a file tarnwick
// keeps secrets in there: ".env", ".token" or the temporary file of one of
// its atomic writes (".<name>.tmp…"). Such a file is never sent to an engine,
// whatever .dockerignore says, and a Dockerfile that resolves to one is
// refused.
bool isTarnwickSecretFile(std::string_view relativePath);

class ContextTar {
 public:
  // root: the context directory; matcher: the .dockerignore patterns (the
  // Dockerfile and .dockerignore themselves are always kept by the caller).
  ContextTar(std::string root, PatternMatcher matcher);
  ~ContextTar();
  ContextTar(const ContextTar&) = delete;
  ContextTar& operator=(const ContextTar&) = delete;

  // Paths (relative to the root) never sent, whatever the patterns say.
  void leaveOut(std::set<std::string> paths) { leaveOut_ = std::move(paths); }
  // Entries other than folders that are never sent either, decided as they
  // are met, so that one made after the context was prepared stays out too.
  void neverSend(std::function<bool(std::string_view rel)> rule) { neverSend_ = std::move(rule); }
  // A Dockerfile from outside the context: sent as `name` and named in the
  // .dockerignore that is sent (one is added when there is none), as the
  // Docker CLI does, so that COPY never picks it up.
  void addDockerfile(std::string name, std::string content);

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
    PatternMatcher::DirMatch match;  // unused for the root
  };
  bool step();  // produces more output; false on failure
  bool openDir(const std::string& rel, PatternMatcher::DirMatch match);
  bool addEntry(const std::string& rel);
  bool addMemoryFile(const std::string& rel, const std::string& content, mode_t mode, time_t mtime);
  bool fail(const std::string& message);
  std::string absolute(const std::string& rel) const;

  std::string root_;
  PatternMatcher matcher_;
  std::set<std::string> leaveOut_;
  std::function<bool(std::string_view)> neverSend_;
  std::string extraName_, extraContent_;
  bool ignoreSent_ = false;
  std::map<std::pair<dev_t, ino_t>, std::string> linked_;  // first name sent of each multi-link file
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

// What goes into a build: the resolved context directory, the patterns, the
// Dockerfile as the engine must name it, and what is left out.
struct BuildContext {
  std::string root;                  // symlinks resolved
  PatternMatcher matcher;            // .dockerignore, with the Dockerfile and .dockerignore kept
  std::string dockerfile;            // the engine's "dockerfile" parameter
  std::string dockerfilePath;        // the Dockerfile itself, symlinks resolved
  bool generated = false;            // the Dockerfile lies outside the context:
  std::string outsideDockerfile;     // its content, sent under the name in `dockerfile`
  std::vector<std::string> leftOut;  // tarnwick's secret files found, kept out
  std::vector<int> nonUtf8Lines;     // of .dockerignore
  // The working directory below root ("" for root itself); none when it lies
  // outside the context.
  std::optional<std::string> workDir;

  // isTarnwickSecretFile for a path relative to root. The tar stream applies
  // it to every entry; anything else that sends the context must too.
  bool isTarnwickSecretFile(std::string_view rel) const;

  // The tar stream of this context; may be made more than once.
  std::unique_ptr<ContextTar> tar() const;
};

// Resolves the context and the Dockerfile as the Docker CLI does: a relative
// Dockerfile is inside the context, symlinks are followed (the engine is
// given the target's path), one outside the context is sent under a
// generated name. An error when nothing can be sent, and when the Dockerfile
// resolves to one of tarnwick's secret files.
util::Result<BuildContext> prepareBuildContext(const std::string& contextPath, const std::string& dockerfile);

}  // namespace docker
