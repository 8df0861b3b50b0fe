// Feeds arbitrary bytes through the engine message-stream renderer in both
// modes, whole and split into chunks, as build and push receive them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "docker/jsonmessage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  for (bool terminal : {false, true}) {
    std::string whole;
    auto e1 = docker::renderAll(in, terminal, &whole, 120);
    // Chunked delivery (chunk size from the first byte) must give the same result.
    size_t step = size ? (data[0] % 7) + 1 : 1;
    std::string chunked;
    docker::Renderer r([&](std::string_view s) { chunked.append(s); }, terminal, 120);
    r.setClock([] { return int64_t{2000000000}; });
    for (size_t i = 0; i < size; i += step)
      if (!r.feed(in.substr(i, step))) break;
    auto e2 = r.finish();
    if (e1 != e2 || whole != chunked) __builtin_trap();
  }
  return 0;
}
