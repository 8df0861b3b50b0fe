// .dockerignore patterns with the Docker CLI's semantics: Go filepath.Match
// globs plus "**" (whole path segments, zero or more), "!" exceptions, the
// last matching line decides, a path is excluded when it or one of its parent
// directories matches.
//
// The two Docker CLI generations in use (20.10 and the current one) disagree
// on a few rare combinations of exceptions and parent directories; both are
// computed and, where they differ, the documented rule (the last line that
// matches the path or one of its parents decides) settles it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace re2 {
class RE2;
}

namespace docker {

// The patterns of a .dockerignore text, cleaned as the Docker CLI cleans them
// (comments and blank lines dropped, "!" kept in front, leading "/" removed).
// *badLines gets the 1-based numbers of lines that are not valid UTF-8.
std::vector<std::string> parseDockerignore(std::string_view text, std::vector<int>* badLines = nullptr);

class PatternMatcher {
 public:
  // nullopt and *err (the Docker CLI's text) when a pattern is not valid.
  static util::Result<PatternMatcher> compile(const std::vector<std::string>& patterns);

  // What the walk keeps for one directory, so that its entries are decided
  // without matching the patterns against every parent again.
  struct DirMatch {
    std::vector<std::vector<uint8_t>> selfByDepth;  // [d][i]: pattern i matched the ancestor at depth d+1
    std::vector<uint8_t> any;                       // pattern i matched this directory or a parent
    std::vector<uint8_t> carried;                   // the current CLI's per-pattern results handed down
  };

  // path: slash-separated, relative to the context root; parent: the state of
  // its directory (nullptr at the root). Fills *self when given.
  bool decide(std::string_view path, const DirMatch* parent, DirMatch* self) const;
  // The same, for a path on its own.
  bool excluded(std::string_view path) const;
  // Whether an excluded directory must still be walked: an exception names
  // something below it.
  bool mayReincludeBelow(std::string_view dir) const;
  // Whether a "!" line matches the path itself.
  bool exceptionMatches(std::string_view path) const;

  bool hasExceptions() const { return exceptions_; }
  bool empty() const { return patterns_.empty(); }

 private:
  struct Pattern {
    std::string text;
    bool exclusion = false;        // a "!" line
    size_t dirs = 1;               // its number of path segments
    std::shared_ptr<re2::RE2> re;  // null: compared literally
  };
  bool matchOne(const Pattern& p, std::string_view path) const;
  std::vector<Pattern> patterns_;
  bool exceptions_ = false;
};

// Go's path.Clean for slash-separated paths.
std::string cleanSlashPath(std::string_view p);

}  // namespace docker
