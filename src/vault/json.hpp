// JSON values as Vault sends them, with every number kept as the exact text
// received (1.50 stays 1.50), and their "value text" form used wherever a
// secret value becomes a file's content or a container variable.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vault {

struct Member;

struct Value {
  enum class Kind : unsigned char { Null, Bool, Number, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  // String: the decoded text. Number: the number exactly as written.
  std::string text;
  std::vector<Value> items;
  // Sorted by key in byte order, one entry per key (a repeated key keeps its
  // last value).
  std::vector<Member> members;

  bool isNull() const { return kind == Kind::Null; }
  bool isString() const { return kind == Kind::String; }
  bool isObject() const { return kind == Kind::Object; }
  bool isArray() const { return kind == Kind::Array; }
  // The member with that key, nullptr when absent (or when this is no object).
  const Value* find(std::string_view key) const;

  static Value string(std::string s);
  static Value number(std::string s);
};

struct Member {
  std::string key;
  Value value;
};

// "string", "number", "object", ...
const char* kindName(Value::Kind kind);

// Parses one JSON document (surrounding white space allowed). Invalid UTF-8
// inside strings becomes U+FFFD. On failure returns nullopt and the reason in
// *err, e.g. "invalid character 'x' looking for beginning of value".
util::Result<Value> parseJson(std::string_view text);

// text as is; numbers as received; true/false; <nil>; [a b]; map[k:v k2:v2].
std::string valueText(const Value& v);
void appendValueText(std::string& out, const Value& v);

}  // namespace vault
