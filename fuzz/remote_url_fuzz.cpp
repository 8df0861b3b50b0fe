// Remote URLs from a repository's configuration are outside input: the parser
// must never crash, and whatever it accepts must give a trimmed name.
#include <cstddef>
#include <cstdint>
#include <string>

#include "gitutils/gitutils.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string url(reinterpret_cast<const char*>(data), size);
  auto path = gitutils::remoteUrlPath(url);
  if (!path) return 0;
  std::string name = gitutils::repositoryNameFromPath(*path);
  if (!name.empty() && (name.front() == '/' || name.back() == '/')) __builtin_trap();
  // Without a scheme or an scp-like host the URL is a local path, taken whole.
  if (url.find(':') == std::string::npos && *path != url) __builtin_trap();
  return 0;
}
