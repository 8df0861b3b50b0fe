/*
 * Converts bytes to padded Base64 and back, in the standard or the URL alphabet. Encoding takes
 * three bytes at a time and decoding four characters, both through one 24-bit number; the decoder
 * reports the offset of the character it refuses.
 */
#include "util/base64.hpp"

#include <cstdint>

namespace util {

static const char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static const char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string base64Encode(std::string_view data, bool urlSafe) {
  const char* table = urlSafe ? kUrl : kStd;
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // The casts matter where char is signed: a byte from 0x80 up would otherwise spread ones over
    // the higher bits. "Man" gives 0x4D616E, cut into 19, 22, 5, 46, which is "TWFu".
    uint32_t v = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8) | uint8_t(data[i + 2]);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  size_t rest = data.size() - i;
  // One byte left fills two characters, two bytes fill three: "M" becomes "TQ==" and "Ma" becomes
  // "TWE=".
  if (rest == 1) {
    uint32_t v = uint8_t(data[i]) << 16;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// The six-bit value of a character, or -1 outside the chosen alphabet. "=" gives -1 too, which is
// how misplaced padding gets refused.
static int value(char c, bool urlSafe) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (urlSafe ? c == '-' : c == '+') return 62;
  if (urlSafe ? c == '_' : c == '/') return 63;
  return -1;
}

Result<std::string> base64Decode(std::string_view text, bool urlSafe) {
  auto fail = [](size_t at) { return util::fail("illegal base64 data at input byte " + std::to_string(at)); };
  if (text.size() % 4 != 0) return fail(text.size() - text.size() % 4 + (text.size() % 4 == 1 ? 0 : 0));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // Padding counts only as the last one or two characters of the final group.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        if (k == 2 && text[i + 3] != '=') return fail(i + 3);
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad) return fail(i + k);
      v[k] = value(c, urlSafe);
      if (v[k] < 0) return fail(i + k);
    }
    uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += char((n >> 16) & 0xFF);
    // Each "=" drops one output byte: "TQ==" has pad 2 and yields just "M".
    if (pad < 2) out += char((n >> 8) & 0xFF);
    if (pad < 1) out += char(n & 0xFF);
  }
  return out;
}

// An offset in the error counts characters after the line breaks are taken out.
Result<std::string> base64DecodeLines(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (char c : text)
    if (c != '\n' && c != '\r') compact += c;
  return base64Decode(compact, false);
}

}  // namespace util
