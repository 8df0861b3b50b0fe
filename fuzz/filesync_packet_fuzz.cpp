// The FileSync packets the engine sends during a context transfer: any bytes
// either decode or are refused with a reason, and what decodes encodes back
// to the same packet. The text after a NUL goes through Go's path matching
// used by the include patterns, with the text before it as the pattern.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "docker/session_filesync.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace docker::filesync;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  Packet p;
  std::string err;
  if (decodePacket(in, &p, &err)) {
    Packet again;
    if (!decodePacket(encodePacket(p), &again, &err) || !(again == p)) __builtin_trap();
  } else if (err.empty()) {
    __builtin_trap();
  }
  Stat s;
  err.clear();
  if (decodeStat(in, &s, &err)) {
    Stat again;
    if (!decodeStat(encodeStat(s), &again, &err) || !(again == s)) __builtin_trap();
  } else if (err.empty()) {
    __builtin_trap();
  }
  size_t nul = in.find('\0');
  if (nul != std::string_view::npos) (void)goMatch(in.substr(0, nul), in.substr(nul + 1));
  return 0;
}
