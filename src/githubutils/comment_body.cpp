/*
 * Recognises and builds the hidden marker line that identifies a sticky comment, and shortens
 * bodies to a size limit. FitCommentBody puts the marker last, after any cut, so that
 * HasStickyMarker can still find it in a shortened comment. Lengths are counted in UTF-8
 * characters, while cutting needs byte offsets, which prefixBytes supplies.
 */
#include "githubutils/comment_body.hpp"

#include <algorithm>

#include "util/utf8.hpp"

namespace githubutils {
namespace {

size_t characters(std::string_view s) {
  size_t n = 0;
  // Bytes of the form 10xxxxxx continue a character and are not counted, so a two-byte "é" counts
  // once.
  for (size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++n;
  return n;
}

// Byte offset just past the first `n` characters.
size_t prefixBytes(std::string_view s, size_t n) {
  size_t i = 0;
  while (i < s.size() && n > 0) {
    uint32_t cp = 0;
    size_t len = util::decodeUtf8(s, i, &cp);
    // A decoded length of zero still advances one byte, so the loop ends.
    i += len ? len : 1;
    --n;
  }
  return i;
}

std::string_view trimmed(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

std::string cutNote(size_t leftOut) {
  return "\n\n*(" + std::to_string(leftOut) + " characters left out: the comment was too long for GitHub.)*";
}

}  // namespace

bool ValidStickyKey(std::string_view key) {
  if (key.empty() || key.size() > 64) return false;
  for (char c : key) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string StickyMarker(std::string_view key) { return "<!-- tarnwick:sticky:" + std::string(key) + " -->"; }

bool HasStickyMarker(std::string_view body, std::string_view key) {
  const std::string marker = StickyMarker(key);
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    if (trimmed(body.substr(start, end - start)) == marker) return true;
    // After a last line without a newline this passes the body's size and ends the loop.
    start = end + 1;
  }
  return false;
}

FittedBody FitCommentBody(std::string_view body, std::string_view marker, size_t limit) {
  std::string tail;
  if (!marker.empty()) tail = (body.empty() || body.back() == '\n' ? "" : "\n") + std::string(marker);
  FittedBody out;
  const size_t bodyChars = characters(body);
  if (bodyChars + characters(tail) <= limit) {
    out.text = std::string(body) + tail;
    return out;
  }
  // The note's length depends on the count it states; two rounds settle it.
  std::string markerLine = marker.empty() ? "" : "\n" + std::string(marker);
  size_t leftOut = bodyChars;
  // With a 1000-character body, limit 500 and no marker, round one assumes 1000 left out: the note
  // takes 68, leaving 568 out. That number is a digit shorter, so round two gives 67 and 567, and
  // round three repeats it.
  for (int round = 0; round < 3; ++round) {
    size_t fixed = characters(cutNote(leftOut)) + characters(markerLine);
    // Compared first because an unsigned subtraction below zero would wrap to a huge count.
    size_t keep = fixed >= limit ? 0 : std::min(bodyChars, limit - fixed);
    leftOut = bodyChars - keep;
  }
  size_t keep = bodyChars - leftOut;
  out.text = std::string(body.substr(0, prefixBytes(body, keep))) + cutNote(leftOut) + markerLine;
  out.charactersLeftOut = leftOut;
  return out;
}

}  // namespace githubutils
