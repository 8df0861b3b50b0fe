// The project document of a package index's JSON API, read in one streaming
// pass: only the version keys of "releases" (and the project name) are kept;
// the file lists, "info" and "urls" are checked for shape and dropped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace versions {

struct ReleaseData {
  std::string infoName;                  // "info" / "name"
  std::vector<std::string> releaseKeys;  // keys of "releases", each once
};

// Decodes a whole document. A body that is not JSON, or whose known keys hold
// values of the wrong type, fails with a description in *err.
bool decodeReleaseData(std::string_view body, ReleaseData* out, std::string* err);

}  // namespace versions
