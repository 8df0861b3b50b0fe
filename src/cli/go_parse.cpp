#include "cli/go_parse.hpp"

#include <limits>

namespace cli {

bool parseGoInt(std::string_view s0, int64_t* out, std::string* err) {
  auto syntax = [&] {
    if (err) *err = "strconv.ParseInt: parsing " + goQuote(s0) + ": invalid syntax";
    return false;
  };
  auto range = [&] {
    if (err) *err = "strconv.ParseInt: parsing " + goQuote(s0) + ": value out of range";
    return false;
  };
  std::string_view s = s0;
  if (s.empty()) return syntax();
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return syntax();
  int base = 10;
  bool prefixed = false;
  if (s[0] == '0') {
    if (s.size() >= 2 && (s[1] == 'x' || s[1] == 'X')) {
      base = 16, s.remove_prefix(2), prefixed = true;
    } else if (s.size() >= 2 && (s[1] == 'b' || s[1] == 'B')) {
      base = 2, s.remove_prefix(2), prefixed = true;
    } else if (s.size() >= 2 && (s[1] == 'o' || s[1] == 'O')) {
      base = 8, s.remove_prefix(2), prefixed = true;
    } else {
      base = 8, prefixed = true;  // leading zero: octal, the zero itself counts
    }
  }
  if (s.empty()) return syntax();
  unsigned __int128 v = 0;
  bool any = false, lastUnderscore = false, overflow = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      // Go allows underscores between digits and right after a base prefix.
      if (lastUnderscore || (!any && !prefixed)) return syntax();
      lastUnderscore = true;
      continue;
    }
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    else return syntax();
    if (d >= base) return syntax();
    lastUnderscore = false;
    any = true;
    if (!overflow) {
      v = v * base + d;
      if (v > (static_cast<unsigned __int128>(1) << 64)) overflow = true;
    }
  }
  if (!any || lastUnderscore) return syntax();
  const unsigned __int128 maxPos = static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max());
  if (overflow || (!neg && v > maxPos) || (neg && v > maxPos + 1)) return range();
  *out = neg ? static_cast<int64_t>(-static_cast<__int128>(v)) : static_cast<int64_t>(v);
  return true;
}

bool parseGoBool(std::string_view s, bool* out, std::string* err) {
  static const char* yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* no[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto* y : yes)
    if (s == y) return *out = true, true;
  for (auto* n : no)
    if (s == n) return *out = false, true;
  if (err) *err = "strconv.ParseBool: parsing " + goQuote(s) + ": invalid syntax";
  return false;
}

bool readCSV(std::string_view in, std::vector<std::string>* out, std::string* err) {
  out->clear();
  if (in.empty()) return true;
  std::string field;
  size_t i = 0;
  bool quoted = false, fieldStart = true;
  while (i < in.size()) {
    char c = in[i];
    if (fieldStart && c == '"') {
      quoted = true;
      fieldStart = false;
      ++i;
      continue;
    }
    fieldStart = false;
    if (quoted) {
      if (c == '"') {
        if (i + 1 < in.size() && in[i + 1] == '"') {
          field += '"';
          i += 2;
          continue;
        }
        quoted = false;
        ++i;
        if (i < in.size() && in[i] != ',') {
          if (err)
            *err =
                "parse error on line 1, column " + std::to_string(i + 1) + ": extraneous or missing \" in quoted-field";
          return false;
        }
        continue;
      }
      field += c;
      ++i;
      continue;
    }
    if (c == ',') {
      out->push_back(field);
      field.clear();
      fieldStart = true;
      ++i;
      continue;
    }
    if (c == '"') {
      if (err) *err = "parse error on line 1, column " + std::to_string(i + 1) + ": bare \" in non-quoted-field";
      return false;
    }
    if (c == '\n' || c == '\r') break;  // one record only
    field += c;
    ++i;
  }
  if (quoted) {
    if (err)
      *err = "parse error on line 1, column " + std::to_string(in.size() + 1) +
             ": extraneous or missing \" in quoted-field";
    return false;
  }
  out->push_back(field);
  return true;
}

namespace {

// The length of the valid UTF-8 sequence at s[i] and its code point; 0 when
// the bytes there are not one (overlong forms and surrogates included).
size_t decodeRune(std::string_view s, size_t i, uint32_t* cp) {
  auto c = static_cast<unsigned char>(s[i]);
  size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  uint32_t v = len == 1 ? c : c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    v = (v << 6) | (cc & 0x3F);
  }
  static const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < minimum[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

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
    size_t len = decodeRune(s, i, &cp);
    if (len == 0) {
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

}  // namespace cli
