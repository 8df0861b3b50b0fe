// Comment bodies: the hidden marker of a sticky comment and GitHub's size
// limit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace githubutils {

// GitHub refuses comment bodies longer than this many characters.
constexpr size_t kMaxCommentCharacters = 65536;

// [A-Za-z0-9._-]{1,64}: the key also ends up inside an HTML comment.
bool ValidStickyKey(std::string_view key);

// "<!-- tarnwick:sticky:KEY -->"
std::string StickyMarker(std::string_view key);

// True when a line of the body is the marker of that key (surrounding blanks
// and a CR, which GitHub may store, do not count).
bool HasStickyMarker(std::string_view body, std::string_view key);

struct FittedBody {
  std::string text;
  size_t charactersLeftOut = 0;
};

// The body (valid UTF-8), followed by the marker on a line of its own when
// one is given, cut so the whole stays within `limit` characters; a cut body
// ends with a line saying how many characters were left out.
FittedBody FitCommentBody(std::string_view body, std::string_view marker, size_t limit = kMaxCommentCharacters);

}  // namespace githubutils
