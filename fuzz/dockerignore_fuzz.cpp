// .dockerignore matching: any text either compiles or is refused, and with
// no "!" line nothing below an excluded directory is ever sent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "docker/dockerignore.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // Patterns, then a NUL, then one path per line.
  size_t nul = in.find('\0');
  std::string_view text = in.substr(0, nul);
  std::string_view paths = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
  auto m = docker::PatternMatcher::compile(docker::parseDockerignore(text));
  if (!m) {
    if (m.error().empty()) __builtin_trap();
    return 0;
  }
  while (!paths.empty()) {
    size_t nl = paths.find('\n');
    std::string path = docker::cleanSlashPath(paths.substr(0, nl));
    paths = nl == std::string_view::npos ? std::string_view() : paths.substr(nl + 1);
    if (path.empty() || path.front() == '/' || path.compare(0, 2, "..") == 0 || path == ".") continue;
    bool excluded = m->excluded(path);
    if (!m->hasExceptions()) {
      for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (m->excluded(path.substr(0, slash)) && !excluded) __builtin_trap();
    }
  }
  return 0;
}
