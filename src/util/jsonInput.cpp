/*
 * Rewrites JSON text in place without changing its length, so that byte offsets in the parser's
 * errors still fit the original. The functions on a whole string handle control bytes 0x1A-0x1F,
 * lone surrogate escapes and oversized numbers separately; StreamRewriter::push does all three
 * over a text arriving in pieces. Its flags carry the scan state from one piece to the next, and
 * held_ keeps the tail that cannot be judged yet. Pieces must therefore come in text order, the
 * final one with last set.
 */
#include "util/jsonInput.hpp"

#include <cstdint>
#include <cstring>

namespace util::json {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the \u escape at text[i] (a backslash), or -1.
long escapedUnit(const std::string& text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  long v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int d = hexDigit(text[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Marked markFirstLateControl(std::string& text) {
  // Bytes below 0x1A wrap to a huge unsigned value, so one comparison tests both ends of
  // 0x1A-0x1F.
  auto late = [](char c) { return static_cast<unsigned char>(c) - 0x1Au < 6u; };
  const size_t n = text.size();
  size_t i = 0;
  // Eight bytes at a time: XOR with 0x18 maps 0x18-0x1F to 0-7, and a byte
  // below 8 leaves its top bit set in (x - 8) & ~x.
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    uint64_t x = w ^ (kOnes * 0x18);
    // The word test also fires on 0x18 and 0x19, so the loop below checks each byte and may find
    // none, after which the scan goes on.
    if (((x - kOnes * 8) & ~x & (kOnes * 0x80)) == 0) continue;
    for (size_t k = i; k < i + 8; ++k) {
      if (late(text[k])) {
        Marked m{k, text[k]};
        text[k] = '\x01';
        return m;
      }
    }
  }
  for (; i < n; ++i) {
    if (late(text[i])) {
      Marked m{i, text[i]};
      text[i] = '\x01';
      return m;
    }
  }
  return {};
}

void replaceLoneSurrogates(std::string& text) {
  // Every backslash in a string starts an escape; one outside strings is an
  // error the parser stops at, so what follows it does not matter.
  for (size_t i = 0; i < text.size();) {
    const char* hit = static_cast<const char*>(std::memchr(text.data() + i, '\\', text.size() - i));
    if (!hit) return;
    i = static_cast<size_t>(hit - text.data());
    long unit = escapedUnit(text, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      // A malformed or different escape is skipped by two bytes, so the second backslash of an
      // escaped backslash is not taken for a new escape.
      i += unit < 0 ? 2 : 6;
      continue;
    }
    if (unit <= 0xDBFF && i + 12 <= text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
      long low = escapedUnit(text, i + 6);
      if (low < 0) return;  // the parser stops at the bad hex digits
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 12;
        continue;
      }
    }
    text.replace(i + 2, 4, "FFFD");
    i += 6;
  }
}

// from must lie outside a string, because the scan starts with inString false.
std::vector<Shortened> shortenHugeNumbers(std::string& text, size_t from) {
  std::vector<Shortened> out;
  const size_t n = text.size();
  bool inString = false;
  for (size_t i = from; i < n;) {
    char c = text[i];
    if (inString) {
      if (c == '\\') i += 2;
      else {
        inString = c != '"';
        ++i;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
      ++i;
      continue;
    }
    if (c != '-' && !isDigit(c)) {
      ++i;
      continue;
    }
    // A number; where it breaks the grammar the parser stops, and so do we.
    size_t start = i;
    if (text[i] == '-') ++i;
    if (i >= n || !isDigit(text[i])) break;
    size_t first = i;
    if (text[i] == '0') ++i;
    else
      while (i < n && isDigit(text[i])) ++i;
    size_t intDigits = i - first;
    if (i < n && text[i] == '.') {
      ++i;
      if (i >= n || !isDigit(text[i])) break;
      while (i < n && isDigit(text[i])) ++i;
    }
    size_t expDigits = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
      ++i;
      if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
      size_t e = i;
      while (i < n && isDigit(text[i])) ++i;
      expDigits = i - e;
      if (expDigits == 0) break;
    }
    // RapidJSON refuses more than 308 integer digits or an exponent past 308.
    if (intDigits >= 300 || expDigits >= 3) {
      // -12e400 becomes -1 followed by five spaces, reported with its start and length 7. The
      // thresholds count digits rather than weigh the value, so 1e100 is shortened too.
      std::memset(text.data() + first + 1, ' ', i - first - 1);
      out.push_back({start, i - start});
    }
  }
  return out;
}

void StreamRewriter::push(std::string_view piece, bool last, std::string* out) {
  const size_t before = held_.size();
  held_.append(piece);
  if (marked_.offset == std::string::npos) {
    // Held bytes were scanned when they arrived, so only the new ones are looked at.
    for (size_t k = before; k < held_.size(); ++k) {
      if (static_cast<unsigned char>(held_[k]) - 0x1Au < 6u) {
        marked_ = {offset_ + k, held_[k]};
        held_[k] = '\x01';
        break;
      }
    }
  }
  std::string& b = held_;
  const size_t n = b.size();
  size_t i = 0;
  // Where the bytes from i on need more of the text to be settled.
  size_t hold = n;
  while (i < n) {
    char c = b[i];
    if (inString_) {
      if (c != '\\') {
        inString_ = c != '"';
        ++i;
        continue;
      }
      if (i + 1 >= n) {
        if (!last) hold = i;
        i = n;
        break;
      }
      if (b[i + 1] != 'u') {
        i += 2;
        continue;
      }
      if (i + 6 > n && !last) {
        hold = i;
        break;
      }
      long unit = escapedUnit(b, i);
      if (unit < 0xD800 || unit > 0xDFFF) {
        i += unit < 0 ? 2 : 6;
        continue;
      }
      if (surrogatesDone_) {
        i += 6;
        continue;
      }
      if (unit <= 0xDBFF) {
        // A high surrogate waits for twelve bytes, since whether it is lone depends on the escape
        // after it.
        if (i + 12 > n && !last) {
          hold = i;
          break;
        }
        if (i + 12 <= n && b[i + 6] == '\\' && b[i + 7] == 'u') {
          long low = escapedUnit(b, i + 6);
          if (low < 0) {
            // A flag rather than a return: strings must still be tracked, and later pieces must
            // skip this rewrite as well.
            surrogatesDone_ = true;
            i += 6;
            continue;
          }
          if (low >= 0xDC00 && low <= 0xDFFF) {
            i += 12;
            continue;
          }
        }
      }
      b.replace(i + 2, 4, "FFFD");
      i += 6;
      continue;
    }
    if (inLongNumber_) {
      if (isDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-') {
        ++i;
        continue;
      }
      inLongNumber_ = false;
    }
    if (c == '"') {
      inString_ = true;
      ++i;
      continue;
    }
    if (numbersDone_ || (c != '-' && !isDigit(c))) {
      ++i;
      continue;
    }
    // A number, read as shortenHugeNumbers reads it; one cut by the end of
    // the piece waits for the rest.
    size_t start = i, j = i;
    auto more = [&] { return j < n; };
    bool cut = false, broken = false;
    if (b[j] == '-') ++j;
    size_t first = j, intDigits = 0, expDigits = 0;
    if (!more()) cut = true;
    else if (!isDigit(b[j])) broken = true;
    else {
      if (b[j] == '0') ++j;
      else
        while (more() && isDigit(b[j])) ++j;
      intDigits = j - first;
      if (!more()) cut = true;
      else if (b[j] == '.') {
        ++j;
        if (!more()) cut = true;
        else if (!isDigit(b[j])) broken = true;
        else {
          while (more() && isDigit(b[j])) ++j;
          if (!more()) cut = true;
        }
      }
      if (!cut && !broken && (b[j] == 'e' || b[j] == 'E')) {
        ++j;
        if (more() && (b[j] == '+' || b[j] == '-')) ++j;
        size_t e = j;
        while (more() && isDigit(b[j])) ++j;
        expDigits = j - e;
        if (!more()) cut = true;
        else if (expDigits == 0) broken = true;
      }
    }
    // A number touching the end may go on: 12 may turn out to be 12e400. It is held from its sign
    // and read afresh next time; past kMaxHeldNumber bytes it goes out as written.
    if (cut && !last) {
      if (n - start <= kMaxHeldNumber) {
        hold = start;
        break;
      }
      inLongNumber_ = true;
      i = n;
      break;
    }
    // At the end of the text a cut number is complete if it ends in a digit, as 12 or 1e5 do; a
    // bare -, 1. or 1e is broken, and number handling stops for good.
    if (broken || (cut && last && (j == first || (j > 0 && !isDigit(b[j - 1]))))) {
      numbersDone_ = true;
      i = j;
      continue;
    }
    if (intDigits >= 300 || expDigits >= 3) std::memset(b.data() + first + 1, ' ', j - first - 1);
    i = j;
  }
  // Bytes before hold are settled. offset_ moves with the erase so that it stays the position of
  // held_[0], on which the offset in marked_ relies.
  out->append(b, 0, hold);
  b.erase(0, hold);
  offset_ += hold;
  if (last) {
    out->append(b);
    offset_ += b.size();
    b.clear();
  }
}

}  // namespace util::json
