// The release-document reader over arbitrary bodies, fed in
// arbitrary chunks, checked against an independent full parse: a document the
// full parse takes, of the right shape and without repeated keys, must be
// accepted with exactly its release keys; whatever the reader accepts and the
// full parse also takes holds every release key the full parse sees.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "versions/releaseData.hpp"

namespace {

using json = nlohmann::json;

bool isFile(const json& f) {
  if (f.is_null()) return true;
  if (!f.is_object()) return false;
  for (const char* k : {"filename", "url"})
    if (f.contains(k) && !f[k].is_null() && !f[k].is_string()) return false;
  return true;
}

bool isFileList(const json& l) {
  if (l.is_null()) return true;
  if (!l.is_array()) return false;
  return std::all_of(l.begin(), l.end(), isFile);
}

bool wellShaped(const json& d) {
  if (d.is_null()) return true;
  if (!d.is_object()) return false;
  if (d.contains("info")) {
    const json& i = d["info"];
    if (!i.is_null() && !i.is_object()) return false;
    if (i.is_object() && i.contains("name") && !i["name"].is_null() && !i["name"].is_string()) return false;
  }
  if (d.contains("releases")) {
    const json& r = d["releases"];
    if (!r.is_null() && !r.is_object()) return false;
    if (r.is_object())
      for (const auto& [k, v] : r.items())
        if (!isFileList(v)) return false;
  }
  if (d.contains("urls") && !isFileList(d["urls"])) return false;
  return true;
}

// Notices an object that names a key twice.
struct Repeats : nlohmann::json_sax<json> {
  std::vector<std::set<std::string>> keys;
  bool repeated = false;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    keys.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    repeated |= !keys.back().insert(k).second;
    return true;
  }
  bool end_object() override {
    keys.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the chunk size.
  size_t chunk = data[0] % 17 + 1;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  versions::ReleaseDocReader reader;
  for (size_t off = 0; off < body.size(); off += chunk) reader.feed(body.substr(off, chunk));
  bool ok = reader.finish();
  if (!ok && reader.error().empty()) __builtin_trap();
  versions::ReleaseData out = ok ? reader.take() : versions::ReleaseData{};
  if (!std::is_sorted(out.releaseKeys.begin(), out.releaseKeys.end())) __builtin_trap();

  // The full parse stops at a NUL byte and takes what precedes it.
  if (body.find('\0') != std::string_view::npos) return 0;
  auto doc = json::parse(body.begin(), body.end(), nullptr, false);
  if (doc.is_discarded()) return 0;  // invalid UTF-8 or lone surrogates: the reader may take them
  std::vector<std::string> keys;
  if (doc.is_object() && doc.contains("releases") && doc["releases"].is_object())
    for (const auto& [k, v] : doc["releases"].items()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  if (ok && !std::includes(out.releaseKeys.begin(), out.releaseKeys.end(), keys.begin(), keys.end())) {
    __builtin_trap();
  }
  Repeats repeats;
  json::sax_parse(body.begin(), body.end(), &repeats);
  if (!repeats.repeated && wellShaped(doc)) {
    if (!ok || out.releaseKeys != keys) __builtin_trap();
    std::string name;
    if (doc.is_object() && doc.contains("info") && doc["info"].is_object() && doc["info"].contains("name") &&
        doc["info"]["name"].is_string())
      name = doc["info"]["name"];
    if (out.infoName != name) __builtin_trap();
  }
  if (!repeats.repeated && !wellShaped(doc) && ok) __builtin_trap();
  return 0;
}
