/*
 * Converts the text of flag values into integers, booleans and string lists by Go's rules. The
 * parsers keep no state between calls and report bad input as a failed result: the number and
 * boolean errors quote the whole input, the list errors give a column. Flag::set picks the parser
 * by flag type and passes such an error on.
 */
#include "cli/go_parse.hpp"
#include "util/strings.hpp"

#include <limits>

namespace cli {

util::Result<int64_t> parseGoInt(std::string_view s0) {
  auto syntax = [&] { return util::fail("strconv.ParseInt: parsing " + util::goQuote(s0) + ": invalid syntax"); };
  auto range = [&] { return util::fail("strconv.ParseInt: parsing " + util::goQuote(s0) + ": value out of range"); };
  // s is consumed from the front, while s0 stays whole so that the errors quote the input with its
  // sign and prefix.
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
      // Because the zero stays in s, "0" alone still has a digit and gives 0; "010" gives 8, and
      // "08" is a syntax error.
      base = 8, prefixed = true;  // leading zero: octal, the zero itself counts
    }
  }
  if (s.empty()) return syntax();
  // In 128 bits the next step cannot wrap: v is at most 2^64 before it and base at most 16.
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
    // Once overflow is set the digits are still checked but no longer added, so a bad character
    // further on gives the syntax error, not the range error.
    if (!overflow) {
      v = v * base + d;
      if (v > (static_cast<unsigned __int128>(1) << 64)) overflow = true;
    }
  }
  if (!any || lastUnderscore) return syntax();
  const unsigned __int128 maxPos = static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max());
  // The negative side reaches one further: -9223372036854775808 is accepted, 9223372036854775808
  // is out of range.
  if (overflow || (!neg && v > maxPos) || (neg && v > maxPos + 1)) return range();
  // The negation is done in 128 bits because 2^63, the magnitude of the lowest value, does not fit
  // an int64_t.
  return neg ? static_cast<int64_t>(-static_cast<__int128>(v)) : static_cast<int64_t>(v);
}

// Spellings match exactly: "True" is accepted, "tRUE" and "yes" are errors.
util::Result<bool> parseGoBool(std::string_view s) {
  static const char* yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* no[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto* y : yes)
    if (s == y) return true;
  for (auto* n : no)
    if (s == n) return false;
  return util::fail("strconv.ParseBool: parsing " + util::goQuote(s) + ": invalid syntax");
}

util::Result<std::vector<std::string>> readCSV(std::string_view in) {
  std::vector<std::string> fields;
  auto* out = &fields;
  // Empty input has no fields at all, whereas a lone comma has two empty ones.
  if (in.empty()) return fields;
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
        // A doubled quote inside a quoted field stands for one quote character, so "a""b" reads as
        // a"b.
        if (i + 1 < in.size() && in[i + 1] == '"') {
          field += '"';
          i += 2;
          continue;
        }
        quoted = false;
        ++i;
        if (i < in.size() && in[i] != ',') {
          return util::fail("parse error on line 1, column " + std::to_string(i + 1) +
                            ": extraneous or missing \" in quoted-field");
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
      return util::fail("parse error on line 1, column " + std::to_string(i + 1) + ": bare \" in non-quoted-field");
    }
    // Reached only outside quotes; a line break inside them was added to the field above.
    if (c == '\n' || c == '\r') break;  // one record only
    field += c;
    ++i;
  }
  if (quoted) {
    return util::fail("parse error on line 1, column " + std::to_string(in.size() + 1) +
                      ": extraneous or missing \" in quoted-field");
  }
  // The last field has no comma behind it to add it. After a trailing comma this adds an empty
  // one: "a," gives "a" and "".
  out->push_back(field);
  return fields;
}

}  // namespace cli
