#include "util/scrub.hpp"

#include <algorithm>
#include <cstdint>
#include <map>

#include "util/base64.hpp"
#include "util/utf8.hpp"

namespace util {
namespace {

constexpr size_t kMinSecret = 4;
constexpr size_t npos = std::string_view::npos;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of "\uXXXX" at text[i], or -1.
long jsonUnit(std::string_view text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  long v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int h = hexValue(text[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// One escaped form at text[i]: the bytes it stands for and its length.
// Returns 0 when there is none.
size_t decodeEscape(std::string_view text, size_t i, std::string* bytes) {
  bytes->clear();
  char c = text[i];
  if (c == '+') {
    *bytes = " ";
    return 1;
  }
  if (c == '%') {
    if (i + 2 >= text.size()) return 0;
    int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return 0;
    bytes->push_back(static_cast<char>(hi * 16 + lo));
    return 3;
  }
  if (c != '\\' || i + 1 >= text.size()) return 0;
  switch (text[i + 1]) {
    case '"': *bytes = "\""; return 2;
    case '\\': *bytes = "\\"; return 2;
    case '/': *bytes = "/"; return 2;
    case 'b': *bytes = "\b"; return 2;
    case 'f': *bytes = "\f"; return 2;
    case 'n': *bytes = "\n"; return 2;
    case 'r': *bytes = "\r"; return 2;
    case 't': *bytes = "\t"; return 2;
    case 'u': break;
    default: return 0;
  }
  long unit = jsonUnit(text, i);
  if (unit < 0) return 0;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    long low = jsonUnit(text, i + 6);
    if (low < 0xDC00 || low > 0xDFFF) return 0;
    appendUtf8(*bytes, static_cast<uint32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
    return 12;
  }
  if (unit >= 0xDC00 && unit <= 0xDFFF) return 0;
  appendUtf8(*bytes, static_cast<uint32_t>(unit));
  return 6;
}

// Where a "%", "\" or "+" may stand for itself or start an escape, both
// readings are tried, and the outcome for that place (text position, secret
// position) is kept: it is the same from whichever start it is reached. Each
// place is worked out once, so a run of such characters costs time in
// proportion to its length, not 2^length. Places behind the scan are dropped.
struct Places {
  size_t width = 0;                 // secret length + 1
  std::map<uint64_t, size_t> ends;  // place -> longest end, or npos
  uint64_t key(size_t i, size_t k) const { return static_cast<uint64_t>(i) * width + k; }
  void dropBefore(size_t i) { ends.erase(ends.begin(), ends.lower_bound(key(i, 0))); }
};

// The longest end in `text` of a match of secret[k..] that starts at text[i],
// or npos.
size_t matchFrom(std::string_view text, size_t i, std::string_view secret, size_t k, Places& places) {
  std::string bytes;
  while (k < secret.size()) {
    if (i >= text.size()) return npos;
    char c = text[i];
    bool special = c == '%' || c == '\\' || c == '+';
    if (!special) {
      if (c != secret[k]) return npos;
      ++i;
      ++k;
      continue;
    }
    size_t len = decodeEscape(text, i, &bytes);
    bool literal = c == secret[k];
    bool escape = len != 0 && secret.compare(k, bytes.size(), bytes) == 0;
    if (literal && escape) {
      uint64_t place = places.key(i, k);
      if (auto it = places.ends.find(place); it != places.ends.end()) return it->second;
      size_t a = matchFrom(text, i + 1, secret, k + 1, places);
      size_t b = matchFrom(text, i + len, secret, k + bytes.size(), places);
      size_t end = a == npos ? b : b == npos ? a : std::max(a, b);
      places.ends.emplace(place, end);
      return end;
    }
    if (literal) {
      ++i;
      ++k;
    } else if (escape) {
      i += len;
      k += bytes.size();
    } else {
      return npos;
    }
  }
  return i;
}

}  // namespace

std::string scrub(const std::vector<std::string>& secrets, std::string_view text) {
  std::vector<std::string_view> wanted;
  for (const auto& s : secrets)
    if (s.size() >= kMinSecret) wanted.emplace_back(s);
  if (wanted.empty()) return std::string(text);
  std::vector<Places> places(wanted.size());
  for (size_t w = 0; w < wanted.size(); ++w) places[w].width = wanted[w].size() + 1;
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    size_t best = npos;
    for (size_t w = 0; w < wanted.size(); ++w) {
      std::string_view s = wanted[w];
      if (c != s[0] && c != '%' && c != '\\' && c != '+') continue;
      if (places[w].ends.size() > 4096) places[w].dropBefore(i);
      size_t end = matchFrom(text, i, s, 0, places[w]);
      if (end != npos && (best == npos || end > best)) best = end;
    }
    if (best == npos) {
      out += c;
      ++i;
    } else {
      out += kScrubbed;
      i = best;
    }
  }
  return out;
}

void Scrubber::add(std::string_view secret) {
  if (secret.size() < kMinSecret) return;
  if (std::find(secrets_.begin(), secrets_.end(), secret) == secrets_.end()) secrets_.emplace_back(secret);
}

void Scrubber::addBasic(std::string_view user, std::string_view password) {
  add(password);
  if (password.empty()) return;
  std::string pair = std::string(user) + ":" + std::string(password);
  for (bool urlSafe : {false, true}) {
    std::string encoded = base64Encode(pair, urlSafe);
    add(encoded);
    while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
    add(encoded);
  }
}

std::string clip(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  size_t cut = limit;
  // Back off to the start of a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string out(text.substr(0, cut));
  out += "\u2026 (" + std::to_string(text.size() - cut) + " more bytes)";
  return out;
}

}  // namespace util
