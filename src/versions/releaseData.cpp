#include "versions/releaseData.hpp"

#include "util/jsonInput.hpp"

#include <algorithm>
#include <cctype>

namespace versions {
namespace {

// Deeper documents are refused, as mainstream JSON decoders do.
constexpr size_t kMaxDepth = 10000;

// A larger announced size is not believed ahead of the bytes themselves.
constexpr uint64_t kMaxReserve = uint64_t{512} << 20;

// The recursive parser is the faster one, but its stack grows with the
// nesting: a document nested deeper than kShallow is read again by the one
// that keeps its stack on the heap.
constexpr size_t kShallow = 200;
constexpr unsigned kFlags = rapidjson::kParseStopWhenDoneFlag;
constexpr unsigned kDeepFlags = kFlags | rapidjson::kParseIterativeFlag;

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

enum class Want : uint8_t { Document, Any, Info, String, Releases, FileList, File, Urls };
enum class Ctx : uint8_t { Document, Info, Releases, FileList, File, Skip };

// Follows the parser's events, keeping the release keys and the name and
// checking the type of each known member.
class Shape : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Shape> {
 public:
  explicit Shape(size_t maxDepth) : maxDepth_(maxDepth) {}

  bool Null() { return after(); }
  bool Bool(bool) {
    if (want_ != Want::Any) return fail("a boolean where the document has another type");
    return after();
  }
  bool Int(int) { return number(); }
  bool Uint(unsigned) { return number(); }
  bool Int64(int64_t) { return number(); }
  bool Uint64(uint64_t) { return number(); }
  bool Double(double) { return number(); }
  bool String(const char* s, rapidjson::SizeType len, bool) {
    if (want_ != Want::Any && want_ != Want::String) return fail("a text where the document has an object or a list");
    if (want_ == Want::String && stack_.back() == Ctx::Info) data.infoName.assign(s, len);
    return after();
  }
  bool StartObject() {
    Ctx ctx;
    switch (want_) {
      case Want::Document: ctx = Ctx::Document; break;
      case Want::Any: ctx = Ctx::Skip; break;
      case Want::Info: ctx = Ctx::Info; break;
      case Want::Releases:
        ctx = Ctx::Releases;
        data.hasReleases = true;
        break;
      case Want::File: ctx = Ctx::File; break;
      default: return fail("an object where the document has a list or a text");
    }
    return open(ctx);
  }
  bool StartArray() {
    switch (want_) {
      case Want::Any: return open(Ctx::Skip);
      case Want::FileList:
      case Want::Urls: return open(Ctx::FileList);
      default: return fail("a list where the document has an object or a text");
    }
  }
  bool Key(const char* s, rapidjson::SizeType len, bool) {
    std::string_view k(s, len);
    switch (stack_.back()) {
      case Ctx::Document:
        want_ = k == "info" ? Want::Info : k == "releases" ? Want::Releases : k == "urls" ? Want::Urls : Want::Any;
        break;
      case Ctx::Info: want_ = k == "name" ? Want::String : Want::Any; break;
      case Ctx::Releases:
        data.releaseKeys.emplace_back(k);
        want_ = Want::FileList;
        break;
      case Ctx::File: want_ = (k == "filename" || k == "url") ? Want::String : Want::Any; break;
      default: want_ = Want::Any; break;
    }
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  ReleaseData data;
  std::string error;  // why the shape was refused
  bool tooDeep = false;

 private:
  bool fail(const char* why) {
    error = why;
    return false;
  }
  bool number() {
    if (want_ != Want::Any) return fail("a number where the document has another type");
    return after();
  }
  bool open(Ctx ctx) {
    if (stack_.size() >= maxDepth_) {
      tooDeep = true;
      return fail("document nested too deeply");
    }
    stack_.push_back(ctx);
    want_ = ctx == Ctx::FileList ? Want::File : Want::Any;
    return true;
  }
  bool close() {
    stack_.pop_back();
    return after();
  }
  bool after() {
    want_ = !stack_.empty() && stack_.back() == Ctx::FileList ? Want::File : Want::Any;
    return true;
  }

  size_t maxDepth_;
  std::vector<Ctx> stack_;
  Want want_ = Want::Document;
};

// The parser's error in the words of this reader.
std::string describe(rapidjson::ParseErrorCode code, size_t at, std::string_view s) {
  using namespace rapidjson;
  if (at >= s.size()) return "unexpected end of JSON input";
  char c = s[at];
  std::string offset = " at offset " + std::to_string(at);
  auto bad = [&](std::string_view where) {
    return std::string("invalid character '") + c + "' " + std::string(where) + offset;
  };
  switch (code) {
    case kParseErrorDocumentRootNotSingular: return bad("after the document");
    case kParseErrorObjectMissName: return bad("looking for a key");
    case kParseErrorObjectMissColon: return bad("after a key");
    case kParseErrorObjectMissCommaOrCurlyBracket:
    case kParseErrorArrayMissCommaOrSquareBracket:
      if (c == '}' || c == ']') return std::string("unexpected '") + c + "'" + offset;
      return bad("after a value");
    case kParseErrorNumberMissFraction:
    case kParseErrorNumberMissExponent: return "invalid number" + offset;
    case kParseErrorStringMissQuotationMark: return "control character in a text" + offset;
    case kParseErrorStringEscapeInvalid:
      // At the backslash of a bad escape, or at a control character.
      if (c != '\\') return "control character in a text" + offset;
      if (at + 1 >= s.size()) return "unexpected end of JSON input";
      return "invalid escape in a text" + offset;
    case kParseErrorStringUnicodeEscapeInvalidHex:
      // At the backslash of the escape, or of the high surrogate before it.
      for (size_t p = at + 2;; p += 6) {
        for (size_t k = p; k < p + 4; ++k) {
          if (k >= s.size()) return "unexpected end of JSON input";
          if (!std::isxdigit(static_cast<unsigned char>(s[k]))) {
            return "invalid \\u escape in a text at offset " + std::to_string(k);
          }
        }
        if (p + 6 > s.size() || s[p + 4] != '\\' || s[p + 5] != 'u') break;
      }
      break;
    case kParseErrorValueInvalid: {
      if (at > 0 && s[at - 1] == '-') return "invalid number" + offset;
      size_t b = at;
      while (b > 0 && s[b - 1] >= 'a' && s[b - 1] <= 'z') --b;
      std::string_view word = s.substr(b, at - b);
      for (std::string_view literal : {"true", "false", "null"}) {
        if (!word.empty() && word.size() < literal.size() && literal.starts_with(word))
          return "invalid literal" + offset;
      }
      break;
    }
    default: break;
  }
  return bad("looking for a value");
}

}  // namespace

void ReleaseDocReader::expect(uint64_t size) {
  body_.reserve(static_cast<size_t>(std::min(size, kMaxReserve)) + util::json::kPadding);
}

bool ReleaseDocReader::feed(std::string_view chunk) {
  if (failed()) return false;
  body_.append(chunk);
  return true;
}

bool ReleaseDocReader::finish() {
  using namespace rapidjson;
  if (failed()) return false;
  std::string body = std::move(body_);
  body_ = std::string();
  const size_t size = body.size();
  body.append(util::json::kPadding, '\0');
  if (!decode(body, size)) return false;
  // A key given twice names one release, as a map would keep it.
  auto& keys = data_.releaseKeys;
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return true;
}

bool ReleaseDocReader::decode(std::string& body, size_t size) {
  using namespace rapidjson;
  util::json::replaceLoneSurrogates(body);
  const util::json::Marked marked = util::json::markFirstLateControl(body);
  auto unmark = [&] {
    if (marked.offset != std::string::npos) body[marked.offset] = marked.byte;
  };
  const std::string_view text(body.data(), size);
  bool deep = false;
  for (int round = 0;; ++round) {
    Shape shape(deep ? kMaxDepth : kShallow);
    Reader reader;
    StringStream in(body.c_str());
    ParseResult r = deep ? reader.Parse<kDeepFlags>(in, shape) : reader.Parse<kFlags>(in, shape);
    if (!r && shape.tooDeep && !deep) {
      deep = true;
      continue;
    }
    if (r) {
      size_t end = in.Tell();
      while (end < size && isSpace(body[end])) ++end;
      if (end != size) {
        unmark();
        error_ = describe(kParseErrorDocumentRootNotSingular, end, text);
        return false;
      }
      data_ = std::move(shape.data);
      return true;
    }
    // A huge number stops the parser: the text is mended from there on and
    // read again.
    if (round < 6 && r.Code() == kParseErrorNumberTooBig) {
      util::json::shortenHugeNumbers(body, r.Offset());
      continue;
    }
    unmark();
    error_ = shape.error.empty() ? describe(r.Code(), r.Offset(), text) : shape.error;
    return false;
  }
}

ReleaseData ReleaseDocReader::take() { return std::move(data_); }

util::Result<ReleaseData> decodeReleaseData(std::string_view body) {
  ReleaseDocReader reader;
  if (!reader.feed(body) || !reader.finish()) return util::fail(reader.error());
  return reader.take();
}

}  // namespace versions
