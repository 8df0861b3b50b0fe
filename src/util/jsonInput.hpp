// Same-length rewrites of a JSON text so that RapidJSON reads what our
// readers promise: a lone UTF-16 surrogate escape, which RapidJSON refuses or
// (a low one) encodes as is, becomes U+FFFD; a number beyond a double's range,
// which RapidJSON refuses, is here only text.
#pragma once

// RapidJSON's sixteen-byte scans read up to fifteen bytes past the NUL that
// ends a text, within its aligned block: every text handed to the parser is
// followed by kPadding NUL bytes. Included here so that every user of the
// parser is built the same way.
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/reader.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace util::json {

constexpr size_t kPadding = 16;

// RapidJSON's sixteen-byte string scan lets the control characters 0x1A-0x1F
// through. A text holding one is bad wherever it sits, so the first becomes
// 0x01, which every path of the parser stops at. Returns its offset and the
// byte it had (npos when there is none), for the error message.
struct Marked {
  size_t offset = std::string::npos;
  char byte = 0;
};
Marked markFirstLateControl(std::string& text);

// Turns each \u escape of a lone surrogate into \uFFFD. A high surrogate
// followed by "\u" and anything but four hex digits is left for the parser
// to refuse.
void replaceLoneSurrogates(std::string& text);

struct Shortened {
  size_t offset;
  size_t length;  // of the number as written
};

// Once the parser stopped at a number too large for it, at `from`: from there
// on, overwrites each number that may be beyond a double's range with its
// sign and first digit followed by spaces, so that errors after it keep their
// offsets. Returns the places rewritten, in order.
std::vector<Shortened> shortenHugeNumbers(std::string& text, size_t from);

// The same three rewrites for a text that arrives in pieces and is never
// held whole: push() takes the next piece and gives back the bytes ready for
// the parser, holding back only what the next piece may change (an escape,
// or a number, cut at the end). Every number that may be beyond a double's
// range is shortened from the start, as the parser would otherwise stop at
// it; a number longer than kMaxHeldNumber is passed on as written.
class StreamRewriter {
 public:
  static constexpr size_t kMaxHeldNumber = 4096;

  // Appends the ready bytes to *out; with last, everything held goes too.
  void push(std::string_view piece, bool last, std::string* out);
  // The first late control character, as markFirstLateControl gives it.
  const Marked& marked() const { return marked_; }

 private:
  std::string held_;
  size_t offset_ = 0;  // of held_[0] in the whole text
  bool inString_ = false;
  bool surrogatesDone_ = false;  // the parser stops before anything further matters
  bool numbersDone_ = false;
  bool inLongNumber_ = false;  // passing on the rest of a number too long to hold
  Marked marked_;
};

}  // namespace util::json
