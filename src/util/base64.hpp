#pragma once

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace util {

std::string base64Encode(std::string_view data, bool urlSafe = false);
// Strict decoding with padding; an error when the input is not valid.
Result<std::string> base64Decode(std::string_view text, bool urlSafe);
// Lenient decoding of standard Base64 that skips line breaks (GitHub content).
Result<std::string> base64DecodeLines(std::string_view text);

}  // namespace util
