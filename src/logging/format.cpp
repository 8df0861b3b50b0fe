/*
 * Expands Go-style templates into strings. formatArgs() copies literal text, parses each
 * directive's flags, width and precision into a Directive, has render() turn the next argument
 * into text and pad() fit that text to the width. Mistakes in a template don't fail: they show up
 * in the output as Go's "%!" forms. String and list arguments are only referenced by FmtArg, so
 * their data must live until formatting is done.
 */
#include "logging/format.hpp"

#include <fmt/format.h>
#include <cstdio>

#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace logging {

// Counts the bytes that do not continue a UTF-8 sequence (10xxxxxx), so "é", two bytes long,
// counts as 1. Nothing is validated.
size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

const char* FmtArg::typeName() const {
  switch (kind_) {
    case Kind::Str: return "string";
    case Kind::Int: return "int";
    case Kind::Uint: return "uint";
    case Kind::Float: return "float64";
    case Kind::Bool: return "bool";
    case Kind::List: return "[]string";
  }
  return "?";
}

static std::string formatFloat(double d) {
  // Go's %v for float64 is %g with the shortest representation.
  std::string s = fmt::format("{}", d);
  return s;
}

std::string FmtArg::natural() const {
  switch (kind_) {
    case Kind::Str: return std::string(str_);
    case Kind::Int: return std::to_string(int_);
    case Kind::Uint: return std::to_string(uint_);
    case Kind::Float: return formatFloat(float_);
    // A bool has no field of its own; its constructor stores it in int_.
    case Kind::Bool: return int_ ? "true" : "false";
    case Kind::List: {
      std::string out = "[";
      for (size_t i = 0; i < list_->size(); ++i) {
        if (i) out += ' ';
        out += (*list_)[i];
      }
      out += ']';
      return out;
    }
  }
  return {};
}

namespace {

struct Directive {
  bool minus = false, plus = false, zero = false, space = false, sharp = false;
  // -1 stands for "not given", which differs from an explicit 0: "%.0s" prints nothing, "%s" the
  // whole string.
  int width = -1;
  int precision = -1;
};

// Width counts code points, not bytes, and text that is already wide enough is never cut.
void pad(std::string& out, const std::string& text, const Directive& d) {
  size_t n = runeCount(text);
  if (d.width < 0 || n >= static_cast<size_t>(d.width)) {
    out += text;
    return;
  }
  size_t fill = d.width - n;
  if (d.minus) {
    out += text;
    out.append(fill, ' ');
  } else if (d.zero && !text.empty() && (text[0] == '-' || text[0] == '+')) {
    // Zeros go between the sign and the digits: -42 under "%05d" has a fill of 2 and becomes
    // "-0042".
    out += text[0];
    out.append(fill, '0');
    out.append(text, 1);
  } else {
    out.append(fill, d.zero ? '0' : ' ');
    out += text;
  }
}

// For example, true given to %d yields "%!d(bool=true)".
std::string badVerb(char verb, const FmtArg& a) { return fmt::format("%!{}({}={})", verb, a.typeName(), a.natural()); }

std::string render(char verb, const Directive& d, const FmtArg& a) {
  using K = FmtArg::Kind;
  switch (verb) {
    case 'v':
      if (a.kind() == K::Str && d.sharp) return util::goQuote(a.str());
      return a.natural();
    case 's': {
      // Numbers are written in decimal: templates pass status codes to %s.
      std::string t = a.natural();
      if (a.kind() == K::Str && d.precision >= 0) {
        // Precision counts code points, and the cut falls just before the byte that starts the
        // next one, so no sequence is split: "héllo" under "%.2s" stops at i = 3 and gives "hé".
        size_t runes = 0, i = 0;
        for (; i < t.size(); ++i) {
          if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) {
            if (runes == static_cast<size_t>(d.precision)) break;
            ++runes;
          }
        }
        t.resize(i);
      }
      return t;
    }
    case 'q':
      if (a.kind() == K::Str) return util::goQuote(a.str());
      if (a.kind() == K::List) {
        std::string out = "[";
        for (size_t i = 0; i < a.list().size(); ++i) {
          if (i) out += ' ';
          out += util::goQuote(a.list()[i]);
        }
        return out + "]";
      }
      return badVerb('q', a);
    case 'd':
      if (a.kind() == K::Int) {
        std::string t = std::to_string(a.integer());
        if (d.plus && a.integer() >= 0) t = "+" + t;
        return t;
      }
      if (a.kind() == K::Uint) return std::to_string(a.uinteger());
      // Text passes through %d unchanged instead of producing the bad-verb form.
      if (a.kind() == K::Str) return std::string(a.str());
      return badVerb('d', a);
    case 't':
      if (a.kind() == K::Bool) return a.natural();
      return badVerb('t', a);
    case 'x':
    case 'X': {
      std::string t;
      // The sign is kept instead of showing two's complement: -255 gives "-ff".
      if (a.kind() == K::Int) t = fmt::format("{:x}", a.integer());
      else if (a.kind() == K::Uint) t = fmt::format("{:x}", a.uinteger());
      else if (a.kind() == K::Str) {
        // Strings are written as two digits per byte: "Az" becomes "417a".
        for (unsigned char c : a.str()) t += fmt::format("{:02x}", c);
      } else return badVerb(verb, a);
      if (verb == 'X')
        for (auto& c : t) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      return t;
    }
    case 'f':
    case 'g':
      if (a.kind() == K::Float) {
        if (verb == 'f') return fmt::format("{:.{}f}", a.floating(), d.precision < 0 ? 6 : d.precision);
        return formatFloat(a.floating());
      }
      return badVerb(verb, a);
    default: return badVerb(verb, a);
  }
}

}  // namespace

std::string formatArgs(std::string_view t, std::initializer_list<FmtArg> args) {
  std::string out;
  out.reserve(t.size() + 32);
  auto it = args.begin();
  size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    if (c != '%') {
      size_t next = t.find('%', i);
      if (next == std::string_view::npos) next = t.size();
      out.append(t.substr(i, next - i));
      i = next;
      continue;
    }
    ++i;
    if (i >= t.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Directive d;
    for (; i < t.size(); ++i) {
      char f = t[i];
      // A '0' after '-' is ignored; in the other order pad() tests minus first, so left-aligned
      // text is filled with spaces either way. Leading zeros end here, so the width starts at a
      // nonzero digit.
      if (f == '-') d.minus = true;
      else if (f == '+') d.plus = true;
      else if (f == '0') d.zero = !d.minus;
      else if (f == ' ') d.space = true;
      else if (f == '#') d.sharp = true;
      else break;
    }
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      // The first digit replaces the -1: "12" goes from 0 to 1 to 12.
      d.width = (d.width < 0 ? 0 : d.width) * 10 + (t[i] - '0');
      ++i;
    }
    if (i < t.size() && t[i] == '.') {
      ++i;
      // A dot without digits means precision 0.
      d.precision = 0;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        d.precision = d.precision * 10 + (t[i] - '0');
        ++i;
      }
    }
    if (i >= t.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = t[i++];
    // "%%" uses up no argument.
    if (verb == '%') {
      out += '%';
      continue;
    }
    // The argument list ran out: "%d" gives "%!d(MISSING)", and the rest of the template is still
    // expanded.
    if (it == args.end()) {
      out += fmt::format("%!{}(MISSING)", verb);
      continue;
    }
    pad(out, render(verb, d, *it), d);
    ++it;
  }
  // Leftover arguments are appended: template "x" with 1 and "a" gives "x%!(EXTRA int=1,
  // string=a)".
  if (it != args.end()) {
    out += "%!(EXTRA ";
    for (bool first = true; it != args.end(); ++it, first = false) {
      if (!first) out += ", ";
      out += fmt::format("{}={}", it->typeName(), it->natural());
    }
    out += ")";
  }
  return out;
}

}  // namespace logging
