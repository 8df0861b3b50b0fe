#include "vault/json.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

namespace vault {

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

// Nesting deeper than any Vault answer; bounds the recursion.
constexpr int kMaxDepth = 1000;

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the valid UTF-8 sequence at s[i], 0 when it is not one.
size_t utf8Length(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  size_t len;
  uint32_t cp;
  if (c < 0x80) return 1;
  if ((c >> 5) == 6) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c >> 4) == 14) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c >> 3) == 30) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  static const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

std::string quoteChar(char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
  return fmt::format("'\\x{:02x}'", u);
}

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  bool document(Value& out) {
    skipSpace();
    if (!value(out, 0)) return false;
    skipSpace();
    if (pos_ < s_.size()) return fail("invalid character " + quoteChar(s_[pos_]) + " after top-level value");
    return true;
  }

  std::string error;

 private:
  bool fail(std::string e) {
    error = std::move(e);
    return false;
  }
  bool eof() { return fail("unexpected end of JSON input"); }

  void skipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  bool literal(std::string_view word) {
    for (size_t k = 0; k < word.size(); ++k) {
      if (pos_ + k >= s_.size()) return eof();
      if (s_[pos_ + k] != word[k])
        return fail("invalid character " + quoteChar(s_[pos_ + k]) + " in literal " + std::string(word) +
                    " (expecting " + quoteChar(word[k]) + ")");
    }
    pos_ += word.size();
    return true;
  }

  bool value(Value& out, int depth) {
    if (pos_ >= s_.size()) return eof();
    char c = s_[pos_];
    switch (c) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"':
        out.kind = Value::Kind::String;
        return string(out.text);
      case 't':
        out.kind = Value::Kind::Bool;
        out.boolean = true;
        return literal("true");
      case 'f':
        out.kind = Value::Kind::Bool;
        out.boolean = false;
        return literal("false");
      case 'n':
        out.kind = Value::Kind::Null;
        return literal("null");
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number(out);
        return fail("invalid character " + quoteChar(c) + " looking for beginning of value");
    }
  }

  bool digits() {
    size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    if (pos_ == start) {
      if (pos_ >= s_.size()) return eof();
      return fail("invalid character " + quoteChar(s_[pos_]) + " in numeric literal");
    }
    return true;
  }

  bool number(Value& out) {
    size_t start = pos_;
    if (s_[pos_] == '-') ++pos_;
    if (pos_ >= s_.size()) return eof();
    if (s_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (!digits()) return false;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digits()) return false;
    }
    out.kind = Value::Kind::Number;
    out.text.assign(s_.substr(start, pos_ - start));
    return true;
  }

  bool hex4(uint32_t& cp) {
    if (pos_ + 4 > s_.size()) return eof();
    cp = 0;
    for (int k = 0; k < 4; ++k) {
      char h = s_[pos_ + k];
      cp <<= 4;
      if (h >= '0' && h <= '9') cp |= h - '0';
      else if (h >= 'a' && h <= 'f') cp |= h - 'a' + 10;
      else if (h >= 'A' && h <= 'F') cp |= h - 'A' + 10;
      else return fail("invalid character " + quoteChar(h) + " in \\u hexadecimal character escape");
    }
    pos_ += 4;
    return true;
  }

  bool string(std::string& out) {
    ++pos_;  // opening quote
    out.clear();
    for (;;) {
      size_t run = pos_;
      while (run < s_.size()) {
        auto u = static_cast<unsigned char>(s_[run]);
        if (u == '"' || u == '\\' || u < 0x20 || u >= 0x80) break;
        ++run;
      }
      out.append(s_.substr(pos_, run - pos_));
      pos_ = run;
      if (pos_ >= s_.size()) return eof();
      auto u = static_cast<unsigned char>(s_[pos_]);
      if (u == '"') {
        ++pos_;
        return true;
      }
      if (u < 0x20) return fail("invalid character " + quoteChar(s_[pos_]) + " in string literal");
      if (u >= 0x80) {
        size_t len = utf8Length(s_, pos_);
        if (len == 0) {
          out += "\xEF\xBF\xBD";
          ++pos_;
        } else {
          out.append(s_.substr(pos_, len));
          pos_ += len;
        }
        continue;
      }
      // Escape sequence.
      ++pos_;
      if (pos_ >= s_.size()) return eof();
      char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00) {
            // A high surrogate needs its low half; alone it is U+FFFD.
            uint32_t low = 0;
            if (pos_ + 6 <= s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
              size_t save = pos_;
              pos_ += 2;
              if (!hex4(low)) return false;
              if (low >= 0xDC00 && low < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              } else {
                pos_ = save;
                cp = 0xFFFD;
              }
            } else {
              cp = 0xFFFD;
            }
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            cp = 0xFFFD;
          }
          appendUtf8(out, cp);
          break;
        }
        default:
          return fail("invalid character " + quoteChar(e) + " in string escape code");
      }
    }
  }

  bool array(Value& out, int depth) {
    if (depth > kMaxDepth) return fail("exceeded max depth");
    out.kind = Value::Kind::Array;
    ++pos_;
    skipSpace();
    if (pos_ >= s_.size()) return eof();
    if (s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      out.items.emplace_back();
      if (!value(out.items.back(), depth)) return false;
      skipSpace();
      if (pos_ >= s_.size()) return eof();
      if (s_[pos_] == ',') {
        ++pos_;
        skipSpace();
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return fail("invalid character " + quoteChar(s_[pos_]) + " after array element");
    }
  }

  bool object(Value& out, int depth) {
    if (depth > kMaxDepth) return fail("exceeded max depth");
    out.kind = Value::Kind::Object;
    ++pos_;
    skipSpace();
    if (pos_ >= s_.size()) return eof();
    if (s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    std::vector<Member> members;
    for (;;) {
      if (pos_ >= s_.size()) return eof();
      if (s_[pos_] != '"')
        return fail("invalid character " + quoteChar(s_[pos_]) + " looking for beginning of object key string");
      Member m;
      if (!string(m.key)) return false;
      skipSpace();
      if (pos_ >= s_.size()) return eof();
      if (s_[pos_] != ':') return fail("invalid character " + quoteChar(s_[pos_]) + " after object key");
      ++pos_;
      skipSpace();
      if (!value(m.value, depth)) return false;
      members.push_back(std::move(m));
      skipSpace();
      if (pos_ >= s_.size()) return eof();
      if (s_[pos_] == ',') {
        ++pos_;
        skipSpace();
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        break;
      }
      return fail("invalid character " + quoteChar(s_[pos_]) + " after object key:value pair");
    }
    // Byte order of keys; the last of equal keys wins.
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
    for (size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
      out.members.push_back(std::move(members[i]));
    }
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<Value> parseJson(std::string_view text, std::string* err) {
  Parser p(text);
  Value v;
  if (!p.document(v)) {
    if (err) *err = p.error;
    return std::nullopt;
  }
  return v;
}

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
