#include "versions/releaseData.hpp"

#include <algorithm>
#include <cstring>

namespace versions {
namespace {

// Deeper documents are refused, as mainstream JSON decoders do.
constexpr size_t kMaxDepth = 10000;

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendUtf8(std::string& s, uint32_t cp) {
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr uint32_t kReplacement = 0xFFFD;

// First byte in [p, end) that ends a run of plain text characters: a quote,
// a backslash or a control character. Eight bytes at a time: the lowest
// flagged byte of each test is a true hit, so the lowest flag overall is the
// first one.
const char* scanText(const char* p, const char* end) {
#if defined(__SSE2__)
  // Sixteen bytes at a time with the compilers' vector extensions.
  typedef char Bytes __attribute__((vector_size(16)));
  typedef unsigned char UBytes __attribute__((vector_size(16)));
  while (end - p >= 16) {
    Bytes v;
    std::memcpy(&v, p, 16);
    Bytes hit = (v == '"') | (v == '\\') | ((UBytes)v < 0x20);
    if (int mask = __builtin_ia32_pmovmskb128(hit)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  auto zeroByte = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    uint64_t hit = zeroByte(w ^ (kOnes * '"')) | zeroByte(w ^ (kOnes * '\\')) | ((w - kOnes * 0x20) & ~w & kHighs);
    if (hit) return p + (__builtin_ctzll(hit) >> 3);
    p += 8;
  }
#endif
  while (p < end) {
    unsigned char u = static_cast<unsigned char>(*p);
    if (u == '"' || u == '\\' || u < 0x20) break;
    ++p;
  }
  return p;
}

// Number grammar states; the accepting ones may end the number.
enum Num { kMinus = 1, kZero, kInt, kDot, kFrac, kExp, kExpSign, kExpDigits };
bool numberCanEnd(int s) { return s == kZero || s == kInt || s == kFrac || s == kExpDigits; }

}  // namespace

ReleaseDocReader::ReleaseDocReader() { stack_.reserve(16); }

bool ReleaseDocReader::fail(std::string why) {
  if (error_.empty()) error_ = std::move(why);
  return false;
}

void ReleaseDocReader::afterValue() {
  mode_ = Mode::After;
  want_ = !stack_.empty() && stack_.back().ctx == Ctx::FileList ? Want::File : Want::Any;
}

bool ReleaseDocReader::open(bool object) {
  if (stack_.size() >= kMaxDepth) return fail("document nested too deeply");
  Ctx ctx = Ctx::Skip;
  if (object) {
    switch (want_) {
      case Want::Document: ctx = Ctx::Document; break;
      case Want::Any: ctx = Ctx::Skip; break;
      case Want::Info: ctx = Ctx::Info; break;
      case Want::Releases: ctx = Ctx::Releases; break;
      case Want::File: ctx = Ctx::File; break;
      default: return fail("an object where the document has a list or a text");
    }
    mode_ = Mode::FirstKeyOrEnd;
  } else {
    switch (want_) {
      case Want::Any: ctx = Ctx::Skip; break;
      case Want::FileList:
      case Want::Urls: ctx = Ctx::FileList; break;
      default: return fail("a list where the document has an object or a text");
    }
    mode_ = Mode::FirstValueOrEnd;
  }
  stack_.push_back({ctx, object});
  want_ = ctx == Ctx::FileList ? Want::File : Want::Any;
  return true;
}

bool ReleaseDocReader::close(char c) {
  if (stack_.empty() || stack_.back().object != (c == '}')) {
    return fail(std::string("unexpected '") + c + "' at offset " + std::to_string(offset_));
  }
  stack_.pop_back();
  afterValue();
  return true;
}

bool ReleaseDocReader::startValue(char c) {
  switch (c) {
    case '{': return open(true);
    case '[': return open(false);
    case '"':
      if (want_ != Want::Any && want_ != Want::String) return fail("a text where the document has an object or a list");
      collect_ = want_ == Want::String && !stack_.empty() && stack_.back().ctx == Ctx::Info;
      isKey_ = false;
      str_.clear();
      mode_ = Mode::String;
      return true;
    case 't':
    case 'f':
    case 'n':
      if (c != 'n' && want_ != Want::Any) return fail("a boolean where the document has another type");
      literal_ = c == 't' ? "true" : c == 'f' ? "false" : "null";
      literalPos_ = 1;
      mode_ = Mode::Literal;
      return true;
    default:
      if (c == '-' || isDigit(c)) {
        if (want_ != Want::Any) return fail("a number where the document has another type");
        num_ = c == '-' ? kMinus : c == '0' ? kZero : kInt;
        mode_ = Mode::Number;
        return true;
      }
      return fail(std::string("invalid character '") + c + "' looking for a value at offset " +
                  std::to_string(offset_));
  }
}

bool ReleaseDocReader::keyDone() {
  const std::string& k = str_;
  switch (stack_.back().ctx) {
    case Ctx::Document:
      want_ = k == "info" ? Want::Info : k == "releases" ? Want::Releases : k == "urls" ? Want::Urls : Want::Any;
      break;
    case Ctx::Info: want_ = k == "name" ? Want::String : Want::Any; break;
    case Ctx::Releases:
      data_.releaseKeys.push_back(k);
      want_ = Want::FileList;
      break;
    case Ctx::File: want_ = (k == "filename" || k == "url") ? Want::String : Want::Any; break;
    default: want_ = Want::Any; break;
  }
  mode_ = Mode::Colon;
  return true;
}

void ReleaseDocReader::stringDone() {
  if (isKey_) {
    keyDone();
    return;
  }
  if (collect_) data_.infoName = str_;
  afterValue();
}

void ReleaseDocReader::flushSurrogate() {
  if (highSurrogate_) {
    appendUtf8(str_, kReplacement);
    highSurrogate_ = 0;
  }
}

// A \u escape; lone surrogates become U+FFFD.
void ReleaseDocReader::put(uint32_t cp) {
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    flushSurrogate();
    highSurrogate_ = cp;
  } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
    if (highSurrogate_) {
      appendUtf8(str_, 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (cp - 0xDC00));
      highSurrogate_ = 0;
    } else {
      appendUtf8(str_, kReplacement);
    }
  } else {
    flushSurrogate();
    appendUtf8(str_, cp);
  }
}

bool ReleaseDocReader::stringByte(const char*& p, const char* end) {
  while (p < end) {
    if (escape_ == 0) {
      const char* q = scanText(p, end);
      if (collect_ && q > p) {
        flushSurrogate();
        str_.append(p, q);
      }
      p = q;
      if (p == end) return true;
      char c = *p++;
      if (c == '"') {
        if (collect_) flushSurrogate();
        stringDone();
        return true;
      }
      if (c == '\\') {
        escape_ = 1;
        continue;
      }
      return fail("control character in a text at offset " + std::to_string(offset_));
    }
    char c = *p++;
    if (escape_ == 1) {
      char out;
      switch (c) {
        case '"': out = '"'; break;
        case '\\': out = '\\'; break;
        case '/': out = '/'; break;
        case 'b': out = '\b'; break;
        case 'f': out = '\f'; break;
        case 'n': out = '\n'; break;
        case 'r': out = '\r'; break;
        case 't': out = '\t'; break;
        case 'u':
          escape_ = 2;
          hex_ = 0;
          continue;
        default: return fail("invalid escape in a text at offset " + std::to_string(offset_));
      }
      escape_ = 0;
      if (collect_) {
        flushSurrogate();
        str_ += out;
      }
      continue;
    }
    int v = hexValue(c);
    if (v < 0) return fail("invalid \\u escape in a text at offset " + std::to_string(offset_));
    hex_ = hex_ * 16 + static_cast<uint32_t>(v);
    if (++escape_ == 6) {
      escape_ = 0;
      if (collect_) put(hex_);
    }
  }
  return true;
}

bool ReleaseDocReader::feed(std::string_view chunk) {
  if (failed()) return false;
  const char* p = chunk.data();
  const char* end = p + chunk.size();
  const char* base = p;
  auto fin = [&](bool ok) {
    offset_ += static_cast<uint64_t>(p - base);
    return ok;
  };
  while (p < end) {
    switch (mode_) {
      case Mode::String:
        if (!stringByte(p, end)) return fin(false);
        continue;
      case Mode::Number: {
        char c = *p;
        int next = 0;
        switch (num_) {
          case kMinus: next = c == '0' ? kZero : (isDigit(c) ? kInt : -1); break;
          case kZero: next = c == '.' ? kDot : (c == 'e' || c == 'E') ? kExp : 0; break;
          case kInt: next = isDigit(c) ? kInt : c == '.' ? kDot : (c == 'e' || c == 'E') ? kExp : 0; break;
          case kDot: next = isDigit(c) ? kFrac : -1; break;
          case kFrac: next = isDigit(c) ? kFrac : (c == 'e' || c == 'E') ? kExp : 0; break;
          case kExp: next = (c == '+' || c == '-') ? kExpSign : isDigit(c) ? kExpDigits : -1; break;
          case kExpSign: next = isDigit(c) ? kExpDigits : -1; break;
          case kExpDigits: next = isDigit(c) ? kExpDigits : 0; break;
        }
        if (next < 0) return fin(fail("invalid number at offset " + std::to_string(offset_ + (p - base))));
        if (next == 0) {
          afterValue();  // the character that ended the number is read again
          continue;
        }
        num_ = next;
        ++p;
        continue;
      }
      case Mode::Literal:
        if (*p != literal_[literalPos_]) {
          return fin(fail("invalid literal at offset " + std::to_string(offset_ + (p - base))));
        }
        ++p;
        if (literal_[++literalPos_] == '\0') afterValue();
        continue;
      default: break;
    }
    char c = *p;
    if (isSpace(c)) {
      ++p;
      continue;
    }
    offset_ += static_cast<uint64_t>(p - base);
    base = p;
    ++p;
    bool ok = true;
    switch (mode_) {
      case Mode::Value: ok = startValue(c); break;
      case Mode::FirstValueOrEnd: ok = c == ']' ? close(c) : startValue(c); break;
      case Mode::FirstKeyOrEnd:
      case Mode::Key:
        if (c == '}' && mode_ == Mode::FirstKeyOrEnd) {
          ok = close(c);
        } else if (c == '"') {
          isKey_ = true;
          collect_ = stack_.back().ctx != Ctx::Skip;
          str_.clear();
          mode_ = Mode::String;
        } else {
          ok = fail(std::string("invalid character '") + c + "' looking for a key at offset " +
                    std::to_string(offset_));
        }
        break;
      case Mode::Colon:
        if (c == ':') mode_ = Mode::Value;
        else ok = fail(std::string("invalid character '") + c + "' after a key at offset " + std::to_string(offset_));
        break;
      case Mode::After:
        if (stack_.empty()) {
          ok = fail(std::string("invalid character '") + c + "' after the document at offset " +
                    std::to_string(offset_));
        } else if (c == ',') {
          mode_ = stack_.back().object ? Mode::Key : Mode::Value;
        } else if (c == '}' || c == ']') {
          ok = close(c);
        } else {
          ok = fail(std::string("invalid character '") + c + "' after a value at offset " + std::to_string(offset_));
        }
        break;
      default: break;
    }
    if (!ok) return fin(false);
  }
  return fin(true);
}

bool ReleaseDocReader::finish() {
  if (failed()) return false;
  if (mode_ == Mode::Number) {
    if (!numberCanEnd(num_)) return fail("unexpected end of JSON input");
    afterValue();
  }
  if (mode_ != Mode::After || !stack_.empty()) return fail("unexpected end of JSON input");
  // A key given twice names one release, as a map would keep it.
  auto& keys = data_.releaseKeys;
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return true;
}

ReleaseData ReleaseDocReader::take() { return std::move(data_); }

bool decodeReleaseData(std::string_view body, ReleaseData* out, std::string* err) {
  ReleaseDocReader reader;
  if (!reader.feed(body) || !reader.finish()) {
    if (err) *err = reader.error();
    return false;
  }
  *out = reader.take();
  return true;
}

}  // namespace versions
