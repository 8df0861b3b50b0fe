/*
 * Small text helpers plus an environment lookup, each returning a new string and leaving its input
 * alone. The one with more to it is quoting, which steps through the text with decodeUtf8 and
 * escapes both control characters and bytes that aren't valid UTF-8.
 */
#include "util/strings.hpp"

#include "util/utf8.hpp"

#include <cstdlib>

namespace util {

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string trimRight(std::string_view s, std::string_view chars) {
  size_t e = s.find_last_not_of(chars);
  return e == std::string_view::npos ? std::string() : std::string(s.substr(0, e + 1));
}

std::string trim(std::string_view s, std::string_view chars) {
  size_t b = s.find_first_not_of(chars);
  // A text made up wholly of `chars` must leave here, because substr would throw with b at npos.
  // Past this point the second search is sure to find a byte.
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(chars);
  return std::string(s.substr(b, e - b + 1));
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

namespace {

// Writes exactly `digits` hex digits, highest first, so leading zeros stay: v = 7 with two digits
// gives "07".
void appendHex(std::string& out, const char* prefix, uint32_t v, int digits) {
  static const char hex[] = "0123456789abcdef";
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(v >> shift) & 0xF];
}

}  // namespace

std::string goQuote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    size_t len = decodeUtf8(s, i, &cp);
    if (len == 0) {
      // A byte that starts no valid sequence is escaped alone and the scan moves on by one, so
      // valid text right after it is still recognised.
      appendHex(out, "\\x", static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    std::string_view rune = s.substr(i, len);
    i += len;
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (cp < 0x20 || cp == 0x7F) appendHex(out, "\\x", cp, 2);
    else if (cp >= 0x80 && cp < 0xA0) appendHex(out, "\\u", cp, 4);
    else out += rune;
  }
  out += '"';
  return out;
}

}  // namespace util
