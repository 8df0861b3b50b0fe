// The JSON reader and value-text renderer of the vault package on arbitrary
// bytes: no crash, numbers come out exactly as they went in, and the reader
// agrees with nlohmann's on what is JSON (for plain ASCII without \u escapes,
// where the two are meant to agree; nlohmann stops at a NUL byte, so inputs
// with one are left out of the comparison).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vault/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = vault::parseJson(text);
  if (value) {
    std::string rendered = vault::valueText(*value);
    if (value->kind == vault::Value::Kind::Number) {
      size_t b = text.find_first_not_of(" \t\r\n");
      size_t e = text.find_last_not_of(" \t\r\n");
      if (rendered != text.substr(b, e - b + 1)) __builtin_trap();
    }
  } else if (value.error().empty()) {
    __builtin_trap();
  }
  bool ascii = true;
  size_t brackets = 0;
  for (unsigned char c : text) {
    if (c >= 0x80 || c == 0) ascii = false;
    if (c == '[' || c == '{') ++brackets;
  }
  if (ascii && brackets < 900 && text.find("\\u") == std::string_view::npos) {
    try {
      (void)nlohmann::json::parse(text);
      if (!value) __builtin_trap();
    } catch (const nlohmann::json::parse_error&) {
      if (value) __builtin_trap();
    } catch (const nlohmann::json::out_of_range&) {
      // nlohmann refuses numbers beyond a double's range; as text they are fine.
    }
  }
  return 0;
}
