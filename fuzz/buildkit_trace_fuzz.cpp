// Feeds arbitrary bytes to the BuildKit progress decoder and printer, both as
// a raw StatusResponse and wrapped in a trace message of the engine's stream,
// whole and split into chunks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "docker/buildkit.hpp"
#include "util/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto r = docker::decodeStatusResponse(in)) {
    std::string out;
    docker::ProgressPrinter p([&](std::string_view s) { out.append(s); });
    p.update(*r);
    p.update(*r);  // the same update again, as the engine resends vertexes
    p.flush();
  } else if (r.error().empty()) {
    __builtin_trap();  // a refusal always says why
  }

  // Two trace messages and the image ID, delivered whole and in chunks.
  std::string msg = "{\"id\":\"moby.buildkit.trace\",\"aux\":\"" + util::base64Encode(in) + "\"}";
  std::string stream = msg + msg + "{\"id\":\"moby.image.id\",\"aux\":{\"ID\":\"sha256:1\"}}";
  std::string whole;
  auto e1 = docker::renderBuildKitAll(stream, &whole);
  size_t step = size ? (data[0] % 13) + 1 : 1;
  std::string chunked;
  docker::BuildKitRenderer r([&](std::string_view s) { chunked.append(s); }, false);
  for (size_t i = 0; i < stream.size(); i += step)
    if (!r.feed(std::string_view(stream).substr(i, step))) break;
  auto e2 = r.finish();
  if (!e2) e2 = r.missingImage();
  if (e1 != e2 || whole != chunked) __builtin_trap();
  return 0;
}
