// Remote URL parsing: a URL with a scheme, the scp-like address
// [user@]host:path, or a local path. Only the path part is wanted.
#include <string>

#include "gitutils/gitutils.hpp"

namespace gitutils {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The bytes are read as unsigned; where char is signed, those above 0x7f would be negative and
// count as control characters.
bool hasControl(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

bool validScheme(std::string_view s) {
  if (s.empty() || !isAlpha(s[0])) return false;
  for (char c : s)
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes percent escapes: "%2F" gives 2 * 16 + 15 = 47, a slash. One malformed escape rejects the
// whole text.
std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must exist: in "a%2" the sign is at 1 and 1 + 2 reaches the size 3, so it is
    // refused.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Characters a host name (or IP literal) may hold; bytes above 0x7f pass.
bool validHostChar(unsigned char c) {
  if (c >= 0x80 || isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c))) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '%':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '[':
    case ']': return true;
    default: return false;
  }
}

bool validUserChar(unsigned char c) { return validHostChar(c) && c != '[' && c != ']'; }

// host[:port] of an authority, with [IPv6] literals.
bool validHostPort(std::string_view hp) {
  // "[::1]:22" splits into host "[::1]" and port "22". Without brackets the last colon separates
  // the port, and a further colon in the host is refused below. Empty parts pass, which lets a
  // file URL with no host through.
  std::string_view host = hp, port;
  if (!hp.empty() && hp[0] == '[') {
    size_t close = hp.find(']');
    if (close == std::string_view::npos) return false;
    host = hp.substr(0, close + 1);
    std::string_view after = hp.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port = after.substr(1);
    }
  } else if (size_t colon = hp.rfind(':'); colon != std::string_view::npos) {
    host = hp.substr(0, colon);
    port = hp.substr(colon + 1);
  }
  for (char c : port)
    if (!isDigit(c)) return false;
  for (unsigned char c : host)
    if (!validHostChar(c) || (c == ':' && host[0] != '[')) return false;
  return true;
}

// sep is the position of "://", so the authority starts three characters later and runs to the
// first slash, question mark or hash sign.
std::optional<std::string> schemeUrlPath(std::string_view url, size_t sep) {
  if (!validScheme(url.substr(0, sep))) return std::nullopt;
  std::string_view rest = url.substr(sep + 3);
  size_t authEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authEnd);
  // substr throws when it starts at npos, hence the separate case for a URL that ends with its
  // authority.
  std::string_view tail = authEnd == std::string_view::npos ? std::string_view() : rest.substr(authEnd);
  // The last at-sign ends the user part, so a password may contain one itself.
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    for (unsigned char c : authority.substr(0, at))
      if (!validUserChar(c) && c != '@') return std::nullopt;
    authority = authority.substr(at + 1);
  }
  if (!validHostPort(authority)) return std::nullopt;
  // Query and fragment are cut before decoding; an escaped question mark therefore stays part of
  // the path.
  std::string_view path = tail.substr(0, tail.find_first_of("?#"));
  return unescape(path);
}

// For "user@host:acme/app.git" the at-sign is at 4, the rest splits at its first colon and
// "acme/app.git" is returned. Nothing is percent-decoded in this form. An empty result makes
// remoteUrlPath treat the text as a local path.
std::optional<std::string> scpLikePath(std::string_view url) {
  std::string_view rest = url;
  size_t at = url.find('@');
  if (at != std::string_view::npos) {
    std::string_view user = url.substr(0, at);
    // An at-sign after a slash belongs to the path, not to a user name.
    if (user.find('/') == std::string_view::npos) {
      if (user.empty()) return std::nullopt;
      rest = url.substr(at + 1);
    }
  }
  std::string_view host;
  std::string_view path;
  if (!rest.empty() && rest[0] == '[') {
    // Searching for both characters together passes over the colons inside an IPv6 literal.
    size_t close = rest.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, close + 1);
    path = rest.substr(close + 2);
  } else {
    size_t c = rest.find(':');
    if (c == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, c);
    path = rest.substr(c + 1);
  }
  if (host.empty() || path.empty()) return std::nullopt;
  for (unsigned char ch : host)
    if (ch == '/' || ch == '@' || ch == ' ' || ch == '\t') return std::nullopt;
  return std::string(path);
}

}  // namespace

std::optional<std::string> remoteUrlPath(std::string_view url) {
  if (url.empty() || hasControl(url)) return std::nullopt;
  size_t sep = url.find("://");
  if (sep != std::string_view::npos && sep > 0 && url.substr(0, sep).find_first_of(":/") == std::string_view::npos)
    return schemeUrlPath(url, sep);
  // scp-like only when a colon comes before any slash, as git decides it.
  size_t colon = url.find(':');
  size_t slash = url.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    if (auto p = scpLikePath(url)) return p;
  }
  return std::string(url);
}

std::string repositoryNameFromPath(std::string path) {
  // The suffix is removed before the slashes: "/acme/app.git" shrinks to "/acme/app", and
  // characters 1 to 8 give "acme/app". With a slash after it, ".git" is not at the end and stays
  // in the name.
  if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".git") == 0) path.resize(path.size() - 4);
  size_t b = path.find_first_not_of('/');
  // A path of slashes alone, or an empty one, has no name.
  if (b == std::string::npos) return {};
  size_t e = path.find_last_not_of('/');
  return path.substr(b, e - b + 1);
}

}  // namespace gitutils
