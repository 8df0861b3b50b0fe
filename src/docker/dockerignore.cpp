#include "docker/dockerignore.hpp"

#include "util/files.hpp"

#include <re2/re2.h>

namespace docker {
namespace {

std::string_view trimSpace(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

// Translates one glob into an anchored regular expression.
std::string globToRegex(std::string_view p) {
  std::string re = "^";
  bool inClass = false;
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (inClass) {
      if (c == ']') inClass = false;
      if (c == '\\' && i + 1 < p.size()) {
        re += '\\';
        re += p[++i];
        continue;
      }
      re += c;
      continue;
    }
    if (c == '*') {
      if (i + 1 < p.size() && p[i + 1] == '*') {
        ++i;
        // "**/" is "**": the slash is part of what "**" may match.
        if (i + 1 < p.size() && p[i + 1] == '/') ++i;
        if (i + 1 == p.size()) re += ".*";
        else re += "((.*/)|([^/]*))";
      } else {
        re += "[^/]*";
      }
    } else if (c == '?') {
      re += "[^/]";
    } else if (c == '\\') {
      if (i + 1 < p.size()) {
        re += '\\';
        re += p[++i];
      } else {
        re += "\\\\";
      }
    } else if (c == '[') {
      inClass = true;
      re += c;
    } else if (c == ']') {
      re += "\\]";
    } else if (std::string_view(".+()|{}$^").find(c) != std::string_view::npos) {
      re += '\\';
      re += c;
    } else {
      re += c;
    }
  }
  re += "$";
  return re;
}

}  // namespace

std::string cleanSlashPath(std::string_view p) { return util::cleanPath(p); }

std::vector<std::string> parseDockerignore(std::string_view text) {
  std::vector<std::string> out;
  bool first = true;
  while (!text.empty() || first) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (first && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    first = false;
    // Only a "#" in the first column starts a comment.
    if (!line.empty() && line.front() == '#') continue;
    line = trimSpace(line);
    if (line.empty()) continue;
    bool invert = line.front() == '!';
    if (invert) line = trimSpace(line.substr(1));
    if (line.empty()) continue;
    std::string pattern = cleanSlashPath(line);
    if (pattern.size() > 1 && pattern.front() == '/') pattern.erase(0, 1);
    // For historical reasons "." is ignored.
    if (pattern == "." || pattern == "/") continue;
    out.push_back(invert ? "!" + pattern : pattern);
  }
  return out;
}

std::optional<PatternMatcher> PatternMatcher::compile(const std::vector<std::string>& patterns, std::string* err) {
  PatternMatcher m;
  for (const auto& raw : patterns) {
    Pattern p;
    std::string_view text = raw;
    if (!text.empty() && text.front() == '!') {
      p.exclusion = true;
      text.remove_prefix(1);
      if (text.empty()) {
        *err = "illegal exclusion pattern: \"!\"";
        return std::nullopt;
      }
      m.exceptions_ = true;
    }
    p.text = std::string(text);
    RE2::Options opts;
    opts.set_log_errors(false);
    opts.set_dot_nl(true);
    p.re = std::make_shared<re2::RE2>(globToRegex(text), opts);
    if (!p.re->ok()) {
      *err = "syntax error in pattern " + raw;
      return std::nullopt;
    }
    m.patterns_.push_back(std::move(p));
  }
  return m;
}

bool PatternMatcher::excluded(std::string_view path) const {
  bool matched = false;
  for (const auto& p : patterns_) {
    // An exception only matters once something matched, an exclusion only before.
    if (p.exclusion != matched) continue;
    bool match = RE2::FullMatch(re2::StringPiece(path.data(), path.size()), *p.re);
    if (!match) {
      for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
        if (RE2::FullMatch(re2::StringPiece(path.data(), slash), *p.re)) {
          match = true;
          break;
        }
      }
    }
    if (match) matched = !p.exclusion;
  }
  return matched;
}

}  // namespace docker
