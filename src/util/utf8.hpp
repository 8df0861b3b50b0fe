#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace util {

void appendUtf8(std::string& out, uint32_t cp);

// Length of the valid UTF-8 sequence at s[i] (its code point in *cp), or 0
// when there is none: truncated, overlong, a surrogate or beyond U+10FFFF.
size_t decodeUtf8(std::string_view s, size_t i, uint32_t* cp);

// True when the whole text is valid UTF-8 by the rules of decodeUtf8.
bool validUtf8(std::string_view s);

}  // namespace util
