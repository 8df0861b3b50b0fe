/*
 * Turns JSON text into a tree of Value nodes and renders such a tree as plain text. parseJson
 * mends a copy of the input, lets RapidJSON parse a scratch copy of that and feed its events to a
 * Builder, and on failure has describe word the error from its code and offset. Number texts and
 * the characters named in errors are taken from the caller's text, so an offset must mean the same
 * place in all three buffers. Closing an object sorts its members, and the binary search in find
 * relies on that order.
 */
#include "vault/json.hpp"

#include "util/jsonInput.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace vault {

// Binary search, so members must be sorted by key in byte order, as Builder::EndObject leaves
// them; members added by hand out of order may not be found. A value that is no object normally
// has no members and gives nullptr.
const Value* Value::find(std::string_view key) const {
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const Member& m, std::string_view k) { return m.key < k; });
  if (it == members.end() || it->key != key) return nullptr;
  return &it->value;
}

Value Value::string(std::string s) {
  Value v;
  v.kind = Kind::String;
  v.text = std::move(s);
  return v;
}

Value Value::number(std::string s) {
  Value v;
  v.kind = Kind::Number;
  v.text = std::move(s);
  return v;
}

const char* kindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return "boolean";
    case Value::Kind::Number: return "number";
    case Value::Kind::String: return "string";
    case Value::Kind::Array: return "array";
    case Value::Kind::Object: return "object";
  }
  return "?";
}

namespace {

// Nesting deeper than any Vault answer; bounds the memory a reply can take.
constexpr size_t kMaxDepth = 1000;

// Numbers come as their text; the parse works on a copy it may write to.
constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag |
                            rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseStopWhenDoneFlag;

// Keeps messages printable ASCII: x becomes 'x', while a byte outside 0x20 to 0x7E is shown in
// hex, so byte 0x01 gives '\x01'.
std::string quoteChar(char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
  return fmt::format("'\\x{:02x}'", u);
}

bool jsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Invalid UTF-8 becomes U+FFFD, one per byte.
std::string validText(std::string_view s) {
  if (util::validUtf8(s)) return std::string(s);
  std::string out;
  // Each replaced byte grows the text by two, so the spare 8 bytes cover four replacements before
  // the string has to reallocate.
  out.reserve(s.size() + 8);
  uint32_t ignored = 0;
  for (size_t i = 0; i < s.size();) {
    size_t len = util::decodeUtf8(s, i, &ignored);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

// Builds the tree from the parser's events.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  Builder(std::string_view original, const char* work, const std::vector<util::json::Shortened>& shortened)
      : original_(original), work_(work), shortened_(shortened) {}

  bool Null() {
    // A fresh slot is already Null, so taking it is enough; without the call, an array would lose
    // the element.
    slot();
    return true;
  }
  bool Bool(bool b) {
    Value& v = slot();
    v.kind = Value::Kind::Bool;
    v.boolean = b;
    return true;
  }
  bool RawNumber(const char* s, rapidjson::SizeType len, bool) {
    // In place, the text sits where it was read; a shortened one is taken
    // whole from the original.
    size_t at = static_cast<size_t>(s - work_);
    auto it = std::lower_bound(shortened_.begin(), shortened_.end(), at,
                               [](const util::json::Shortened& x, size_t o) { return x.offset < o; });
    // Only an exact offset match means the parser saw a shortened number. Otherwise the search
    // lands on a later entry or the end, and the parser's own length holds.
    size_t n = it != shortened_.end() && it->offset == at ? it->length : len;
    Value& v = slot();
    v.kind = Value::Kind::Number;
    v.text.assign(original_.substr(at, n));
    return true;
  }
  bool String(const char* s, rapidjson::SizeType len, bool) {
    Value& v = slot();
    v.kind = Value::Kind::String;
    v.text = validText({s, len});
    return true;
  }
  bool StartObject() { return open(Value::Kind::Object); }
  bool Key(const char* s, rapidjson::SizeType len, bool) {
    // The member goes in with a Null value, which slot() then hands out to the event that follows
    // the key. Keys are repaired before they are compared, so two that differ only in invalid
    // bytes can become equal and merge.
    stack_.back()->members.push_back(Member{validText({s, len}), {}});
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    // Byte order of keys; the last of equal keys wins.
    auto& members = stack_.back()->members;
    // The sort must be stable, since equal keys have to stay in document order for the last to
    // win: {"b":1,"a":2,"b":3} sorts to a:2, b:1, b:3, and the loop skips b:1 because its
    // successor has the same key.
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
    size_t kept = 0;
    for (size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
      if (kept != i) members[kept] = std::move(members[i]);
      ++kept;
    }
    members.resize(kept);
    stack_.pop_back();
    return true;
  }
  bool StartArray() { return open(Value::Kind::Array); }
  bool EndArray(rapidjson::SizeType) {
    stack_.pop_back();
    return true;
  }

  Value root;
  bool tooDeep = false;

 private:
  // Where the next value goes.
  Value& slot() {
    // With no container open, the value is the root. In an array it is a new element, in an object
    // the value of the member Key just added. The reference holds only until that vector grows
    // again.
    if (stack_.empty()) return root;
    Value* top = stack_.back();
    if (top->kind == Value::Kind::Array) return top->items.emplace_back();
    return top->members.back().value;
  }
  bool open(Value::Kind kind) {
    // 1000 containers may be open at once and the next one is refused. Returning false makes
    // RapidJSON stop with a general termination error, so tooDeep records the real cause for
    // parseJson.
    if (stack_.size() >= kMaxDepth) {
      tooDeep = true;
      return false;
    }
    Value& v = slot();
    v.kind = kind;
    // Pointers into the parents' vectors stay valid here because a parent gains no element or
    // member while its child is open.
    stack_.push_back(&v);
    return true;
  }

  std::string_view original_;
  const char* work_;
  const std::vector<util::json::Shortened>& shortened_;
  std::vector<Value*> stack_;
};

// The parser's error as the Go decoder words it.
std::string describe(rapidjson::ParseErrorCode code, size_t at, std::string_view s) {
  using namespace rapidjson;
  // An error in the padding behind the text lies at or past s.size(), and means the input ended
  // too early.
  if (at >= s.size()) return "unexpected end of JSON input";
  auto bad = [&](char c, std::string_view where) {
    return "invalid character " + quoteChar(c) + " " + std::string(where);
  };
  char c = s[at];
  switch (code) {
    case kParseErrorDocumentRootNotSingular: return bad(c, "after top-level value");
    case kParseErrorObjectMissName: return bad(c, "looking for beginning of object key string");
    case kParseErrorObjectMissColon: return bad(c, "after object key");
    case kParseErrorObjectMissCommaOrCurlyBracket: return bad(c, "after object key:value pair");
    case kParseErrorArrayMissCommaOrSquareBracket: return bad(c, "after array element");
    case kParseErrorNumberMissFraction:
    case kParseErrorNumberMissExponent: return bad(c, "in numeric literal");
    case kParseErrorStringMissQuotationMark: return bad(c, "in string literal");
    case kParseErrorStringEscapeInvalid:
      // At the backslash of a bad escape, or at a control character.
      if (c != '\\') return bad(c, "in string literal");
      if (at + 1 >= s.size()) return "unexpected end of JSON input";
      return bad(s[at + 1], "in string escape code");
    case kParseErrorStringUnicodeEscapeInvalidHex:
      // At the backslash of the escape, or of the high surrogate before it.
      for (size_t p = at + 2;; p += 6) {
        if (p + 4 > s.size()) return "unexpected end of JSON input";
        for (size_t k = p; k < p + 4; ++k) {
          if (!std::isxdigit(static_cast<unsigned char>(s[k]))) return bad(s[k], "in \\u hexadecimal character escape");
        }
        if (p + 6 > s.size() || s[p + 4] != '\\' || s[p + 5] != 'u') break;
      }
      break;
    case kParseErrorValueInvalid: {
      if (at > 0 && s[at - 1] == '-') return bad(c, "in numeric literal");
      // Walks back over the lower-case letters before the error to see which literal was begun.
      // For "trux" with the error at 3, the word is "tru", giving: invalid character 'x' in
      // literal true (expecting 'e').
      size_t b = at;
      while (b > 0 && s[b - 1] >= 'a' && s[b - 1] <= 'z') --b;
      std::string_view word = s.substr(b, at - b);
      for (std::string_view literal : {"true", "false", "null"}) {
        if (!word.empty() && word.size() < literal.size() && literal.starts_with(word)) {
          return bad(c, "in literal " + std::string(literal) + " (expecting " + quoteChar(literal[word.size()]) + ")");
        }
      }
      return bad(c, "looking for beginning of value");
    }
    default: break;
  }
  return bad(c, "looking for beginning of value");
}

}  // namespace

util::Result<Value> parseJson(std::string_view text) {
  using namespace rapidjson;
  std::string mended(text);
  mended.append(util::json::kPadding, '\0');
  util::json::replaceLoneSurrogates(mended);
  util::json::markFirstLateControl(mended);
  std::vector<util::json::Shortened> shortened;
  for (int round = 0;; ++round) {
    // Parsing in place overwrites its buffer, so each round needs a fresh copy of the mended text.
    std::string work = mended;
    Builder builder(text, work.data(), shortened);
    Reader reader;
    InsituStringStream in(work.data());
    ParseResult r = reader.Parse<kFlags>(in, builder);
    if (r) {
      // The parser stops right after the root value, so what follows is checked here: white space
      // is skipped, and anything else before the end of the text is an error.
      size_t end = in.Tell();
      while (end < text.size() && jsonSpace(mended[end])) ++end;
      if (end == text.size()) return std::move(builder.root);
      return util::fail(describe(kParseErrorDocumentRootNotSingular, end, text));
    }
    // A huge number stops the parser: the text is mended from there on and
    // read again.
    if (round < 4 && r.Code() == kParseErrorNumberTooBig) {
      auto more = util::json::shortenHugeNumbers(mended, r.Offset());
      shortened.insert(shortened.end(), more.begin(), more.end());
      // RawNumber searches this list by offset, so entries from a later round must be merged into
      // order before the next parse. Rounds 0 to 3 may mend, which limits the work to five parses.
      std::sort(shortened.begin(), shortened.end(),
                [](const util::json::Shortened& a, const util::json::Shortened& b) { return a.offset < b.offset; });
      continue;
    }
    return util::fail(builder.tooDeep ? "exceeded max depth" : describe(r.Code(), r.Offset(), text));
  }
}

// Strings go in without quotes or escapes, so the output can't be parsed back:
// {"b":[1,null],"a":"x"} becomes map[a:x b:[1 <nil>]]. It recurses once per nesting level, which
// parseJson limits through kMaxDepth.
void appendValueText(std::string& out, const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null: out += "<nil>"; return;
    case Value::Kind::Bool: out += v.boolean ? "true" : "false"; return;
    case Value::Kind::Number:
    case Value::Kind::String: out += v.text; return;
    case Value::Kind::Array:
      out += '[';
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ' ';
        appendValueText(out, v.items[i]);
      }
      out += ']';
      return;
    case Value::Kind::Object:
      out += "map[";
      for (size_t i = 0; i < v.members.size(); ++i) {
        if (i) out += ' ';
        out += v.members[i].key;
        out += ':';
        appendValueText(out, v.members[i].value);
      }
      out += ']';
      return;
  }
}

std::string valueText(const Value& v) {
  std::string out;
  appendValueText(out, v);
  return out;
}

}  // namespace vault
