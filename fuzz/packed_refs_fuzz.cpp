// packed-refs content is read from disk as it stands: any bytes must give
// either matches or an error, never a crash.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "gitutils/gitutils.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/packed-refs-fuzz-XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  const std::string file = dir + "/packed-refs";
  FILE* f = fopen(file.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  const std::string hash = "1111111111111111111111111111111111111111";
  if (auto refs = gitutils::matchingReferences(dir, hash)) {
    for (const auto& r : *refs)
      if (r.hash != hash || r.name.rfind("refs/", 0) != 0 || r.name.find('\n') != std::string::npos) __builtin_trap();
  } else if (refs.error().empty()) {
    __builtin_trap();
  }
  return 0;
}
