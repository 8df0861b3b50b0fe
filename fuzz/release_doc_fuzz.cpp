// The streaming release-document reader over arbitrary bodies, checked
// against a full parse: whatever it accepts is JSON, and it reports every key
// of the document's "releases" object (a repeated "releases" key adds to the
// same map, as a decoder into a map would, where the full parse keeps the last).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "versions/releaseData.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  versions::ReleaseData out;
  std::string err;
  bool ok = versions::decodeReleaseData(body, &out, &err);
  if (!ok) {
    if (err.empty()) __builtin_trap();
    return 0;
  }
  auto doc = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (doc.is_discarded()) __builtin_trap();
  if (!doc.is_object() && !doc.is_null()) __builtin_trap();
  std::vector<std::string> keys;
  if (doc.is_object() && doc.contains("releases") && doc["releases"].is_object()) {
    for (const auto& [k, files] : doc["releases"].items()) {
      if (!files.is_array() && !files.is_null()) __builtin_trap();
      keys.push_back(k);
    }
  }
  std::sort(keys.begin(), keys.end());
  if (!std::includes(out.releaseKeys.begin(), out.releaseKeys.end(), keys.begin(), keys.end())) __builtin_trap();
  if (!std::is_sorted(out.releaseKeys.begin(), out.releaseKeys.end())) __builtin_trap();
  return 0;
}
