// .dockerignore patterns with the Docker CLI's semantics: Go filepath.Match
// globs plus "**", "!" exceptions, the last matching line decides, a path is
// excluded when it or one of its parent directories matches.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace docker {

// The patterns of a .dockerignore text, cleaned as the Docker CLI cleans them
// (comments and blank lines dropped, "!" kept in front, leading "/" removed).
std::vector<std::string> parseDockerignore(std::string_view text);

class PatternMatcher {
 public:
  // nullopt and *err when a pattern is not a valid glob.
  static std::optional<PatternMatcher> compile(const std::vector<std::string>& patterns, std::string* err);

  // path: slash-separated, relative to the context root.
  bool excluded(std::string_view path) const;
  bool hasExceptions() const { return exceptions_; }
  bool empty() const { return patterns_.empty(); }

 private:
  struct Pattern {
    std::string text;
    bool exclusion = false;  // a "!" line
    std::shared_ptr<re2::RE2> re;
  };
  std::vector<Pattern> patterns_;
  bool exceptions_ = false;
};

// Go's path.Clean for slash-separated paths.
std::string cleanSlashPath(std::string_view p);

}  // namespace docker
