#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace util {

std::string base64Encode(std::string_view data, bool urlSafe = false);
// Strict decoding with padding; nullopt (and *err) when the input is not valid.
std::optional<std::string> base64Decode(std::string_view text, bool urlSafe, std::string* err = nullptr);
// Lenient decoding of standard Base64 that skips line breaks (GitHub content).
std::optional<std::string> base64DecodeLines(std::string_view text, std::string* err = nullptr);

}  // namespace util
