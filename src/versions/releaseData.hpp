// The project document of a package index's JSON API: only the version keys
// of "releases" (and the project name) are kept; the file lists, "info" and
// "urls" are checked for shape and dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace versions {

struct ReleaseData {
  std::string infoName;                  // "info" / "name"
  std::vector<std::string> releaseKeys;  // keys of "releases", sorted, each once
  bool hasReleases = false;              // the document has a "releases" object
};

// Feed the body in chunks of any size as it arrives, then finish. A body
// that is not JSON, or whose known keys hold values of the wrong type, fails.
// Like a decoder into typed fields, null fits every place, unknown keys are
// ignored, and strings are taken as bytes (no UTF-8 check). The body is never
// held whole: a parser on a thread of its own reads it as it arrives, through
// a small bounded queue of whole chunks, so a document of any size is read in
// constant memory (what it keeps, the release keys, aside).
class ReleaseDocReader {
 public:
  ReleaseDocReader();
  ~ReleaseDocReader();
  ReleaseDocReader(const ReleaseDocReader&) = delete;
  ReleaseDocReader& operator=(const ReleaseDocReader&) = delete;

  // The size the body announced, when known (unused: nothing is held whole).
  void expect(uint64_t size);
  // Hands the chunk on; waits while the parser is behind by more than the
  // queue holds. False once the document is known to be bad.
  bool feed(std::string_view chunk);
  // The end of the body: false when the document is bad or incomplete.
  bool finish();
  bool failed() const;
  const std::string& error() const;
  // The result of a successful finish().
  ReleaseData take();

  struct Pipe;

 private:
  std::unique_ptr<Pipe> pipe_;
};

// Decodes a whole document held in memory.
util::Result<ReleaseData> decodeReleaseData(std::string_view body);

}  // namespace versions
