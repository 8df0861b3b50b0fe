#include "docker/dockerignore.hpp"

#include "util/files.hpp"
#include "util/utf8.hpp"

#include <re2/re2.h>

#include <cstdio>

namespace docker {
namespace {

std::string_view trimSpace(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

// Length of the UTF-8 sequence at s[i], 0 when it is not valid UTF-8.
size_t utf8Len(std::string_view s, size_t i) {
  uint32_t cp = 0;
  return util::decodeUtf8(s, i, &cp);
}

// One range end inside a character class, as Go's filepath.Match reads it.
bool classChar(std::string_view p, size_t& i) {
  if (i >= p.size() || p[i] == '-' || p[i] == ']') return false;
  if (p[i] == '\\' && ++i >= p.size()) return false;
  size_t n = utf8Len(p, i);
  if (!n) return false;
  i += n;
  return i < p.size();
}

// The syntax check of Go's filepath.Match, which the Docker CLI runs on
// every pattern before using it.
bool validGlob(std::string_view p) {
  for (size_t i = 0; i < p.size();) {
    if (p[i] == '\\') {
      if (i + 1 >= p.size()) return false;
      i += 2;
    } else if (p[i] == '[') {
      ++i;
      if (i < p.size() && p[i] == '^') ++i;
      for (int ranges = 0;; ++ranges) {
        if (i < p.size() && p[i] == ']' && ranges > 0) {
          ++i;
          break;
        }
        if (!classChar(p, i)) return false;
        if (p[i] == '-' && !classChar(p, ++i)) return false;
      }
    } else {
      ++i;
    }
  }
  return true;
}

// The Docker CLI's translation of a pattern into a regular expression, kept
// character for character (a "[" class is not parsed: "*" inside one still
// becomes "[^/]*"), except that "**" is always whole path segments. Returns
// "" for a pattern without any glob character: those compare literally.
std::string globToRegex(std::string_view p, bool latin1) {
  std::string re = "^";
  bool glob = false;
  auto literal = [&](size_t& i) {
    size_t n = latin1 ? 1 : std::max<size_t>(utf8Len(p, i), 1);
    for (size_t k = 0; k < n; ++k, ++i) {
      auto c = static_cast<unsigned char>(p[i]);
      if (latin1 && c >= 0x80) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        re += hex;
      } else {
        re += static_cast<char>(c);
      }
    }
  };
  for (size_t i = 0; i < p.size();) {
    char c = p[i];
    if (c == '*') {
      glob = true;
      if (i + 1 < p.size() && p[i + 1] == '*') {
        i += 2;
        if (i < p.size() && p[i] == '/') ++i;
        re += i == p.size() ? ".*" : "(.*/)?";
      } else {
        ++i;
        re += "[^/]*";
      }
    } else if (c == '?') {
      glob = true;
      ++i;
      re += "[^/]";
    } else if (std::string_view(".+()|{}$").find(c) != std::string_view::npos) {
      ++i;
      re += '\\';
      re += c;
    } else if (c == '\\') {
      ++i;
      if (i < p.size()) {
        glob = true;
        if (static_cast<unsigned char>(p[i]) < 0x80) re += '\\';
        literal(i);
      } else {
        re += "\\\\";
      }
    } else if (c == '[' || c == ']') {
      glob = true;
      ++i;
      re += c;
    } else {
      literal(i);
    }
  }
  return glob ? re + "$" : "";
}

size_t segments(std::string_view p) {
  size_t n = 1;
  for (char c : p) n += c == '/';
  return n;
}

}  // namespace

std::string cleanSlashPath(std::string_view p) { return util::cleanPath(p); }

std::vector<std::string> parseDockerignore(std::string_view text, std::vector<int>* badLines) {
  std::vector<std::string> out;
  int lineNo = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (++lineNo == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    if (badLines && !util::validUtf8(line)) badLines->push_back(lineNo);
    // Only a "#" in the first column starts a comment.
    if (!line.empty() && line.front() == '#') continue;
    line = trimSpace(line);
    if (line.empty()) continue;
    bool invert = line.front() == '!';
    if (invert) line = trimSpace(line.substr(1));
    // A lone "!" stays: the matcher refuses it, as the Docker CLI does.
    std::string pattern;
    if (!line.empty()) {
      pattern = cleanSlashPath(line);
      if (pattern.size() > 1 && pattern.front() == '/') pattern.erase(0, 1);
      // "." and "/" can never match an entry of the context.
      if (pattern == "." || pattern == "/") continue;
    }
    out.push_back(invert ? "!" + pattern : pattern);
  }
  return out;
}

util::Result<PatternMatcher> PatternMatcher::compile(const std::vector<std::string>& patterns) {
  PatternMatcher m;
  for (const auto& raw : patterns) {
    Pattern p;
    std::string_view text = trimSpace(raw);
    if (text.empty()) continue;
    if (text.front() == '!') {
      if (text.size() == 1) {
        return util::fail("illegal exclusion pattern: \"!\"");
      }
      p.exclusion = true;
      text.remove_prefix(1);
      m.exceptions_ = true;
    }
    if (!validGlob(text)) {
      return util::fail("syntax error in pattern");
    }
    p.text = std::string(text);
    p.dirs = segments(text);
    bool latin1 = !util::validUtf8(text);
    std::string re = globToRegex(text, latin1);
    if (!re.empty()) {
      RE2::Options opts;
      opts.set_log_errors(false);
      if (latin1) opts.set_encoding(RE2::Options::EncodingLatin1);
      p.re = std::make_shared<re2::RE2>(re, opts);
      if (!p.re->ok()) {
        return util::fail("syntax error in pattern");
      }
    }
    m.patterns_.push_back(std::move(p));
  }
  return m;
}

bool PatternMatcher::matchOne(const Pattern& p, std::string_view path) const {
  if (!p.re) return path == p.text;
  return RE2::PartialMatch(re2::StringPiece(path.data(), path.size()), *p.re);
}

bool PatternMatcher::decide(std::string_view path, const DirMatch* parent, DirMatch* self) const {
  size_t n = patterns_.size();
  std::vector<uint8_t> own(n);
  for (size_t i = 0; i < n; ++i) own[i] = matchOne(patterns_[i], path);

  // Documented: the last line matching the path or one of its parents.
  bool documented = false;
  // 20.10: a parent counts only when it has as many segments as the pattern.
  bool older = false;
  // Current: results handed down from the parent; a line is only looked at
  // when it could change the answer so far.
  bool current = false;
  std::vector<uint8_t> carried(n);
  size_t depth = parent ? parent->selfByDepth.size() : 0;
  for (size_t i = 0; i < n; ++i) {
    const Pattern& p = patterns_[i];
    if (own[i] || (parent && parent->any[i])) documented = !p.exclusion;
    bool m = own[i] || (p.dirs <= depth && parent->selfByDepth[p.dirs - 1][i]);
    if (m) older = !p.exclusion;
    bool c = parent && parent->carried[i];
    if (!c) {
      if (p.exclusion != current) continue;
      c = own[i];
    }
    carried[i] = c;
    if (c) current = !p.exclusion;
  }
  if (self) {
    self->selfByDepth = parent ? parent->selfByDepth : std::vector<std::vector<uint8_t>>{};
    self->any = own;
    if (parent)
      for (size_t i = 0; i < n; ++i) self->any[i] |= parent->any[i];
    self->selfByDepth.push_back(std::move(own));
    self->carried = std::move(carried);
  }
  return older == current ? older : documented;
}

bool PatternMatcher::excluded(std::string_view path) const {
  if (patterns_.empty()) return false;
  DirMatch state;
  bool haveParent = false;
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    DirMatch next;
    decide(path.substr(0, slash), haveParent ? &state : nullptr, &next);
    state = std::move(next);
    haveParent = true;
  }
  return decide(path, haveParent ? &state : nullptr, nullptr);
}

bool PatternMatcher::mayReincludeBelow(std::string_view dir) const {
  std::string prefix = std::string(dir) + "/";
  for (const auto& p : patterns_)
    if (p.exclusion && (p.text + "/").compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

bool PatternMatcher::exceptionMatches(std::string_view path) const {
  for (const auto& p : patterns_)
    if (p.exclusion && matchOne(p, path)) return true;
  return false;
}

}  // namespace docker
