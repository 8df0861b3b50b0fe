// The project document of a package index's JSON API: only the version keys
// of "releases" (and the project name) are kept; the file lists, "info" and
// "urls" are checked for shape and dropped.
#pragma once

#include <cstdint>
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
// ignored, and strings are taken as bytes (no UTF-8 check). The body is held
// until finish() reads it.
class ReleaseDocReader {
 public:
  // The size the body announced, when known; saves growing the buffer.
  void expect(uint64_t size);
  // False once the document is known to be bad (later calls do nothing).
  bool feed(std::string_view chunk);
  // False when the document is bad or incomplete.
  bool finish();
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  // The result of a successful finish().
  ReleaseData take();

 private:
  // Reads the body (size bytes, then the parser's padding); false with
  // error_ set.
  bool decode(std::string& body, size_t size);

  std::string body_;
  std::string error_;
  ReleaseData data_;
};

// Decodes a whole document held in memory.
util::Result<ReleaseData> decodeReleaseData(std::string_view body);

}  // namespace versions
