/*
 * Finds placeholders with one shared, lazily built pattern and splits the reference inside them
 * into path and key.
 */
#include "vault/placeholders.hpp"

#include <re2/re2.h>

namespace vault {
namespace {

const RE2& placeholderPattern() {
  // Latin-1 so that every byte, valid UTF-8 or not, is one character.
  static const RE2* re = [] {
    RE2::Options opts;
    opts.set_encoding(RE2::Options::EncodingLatin1);
    opts.set_log_errors(false);
    return new RE2(R"(\$\{(/[^}\n]*)\})", opts);
  }();
  return *re;
}

}  // namespace

void forEachPlaceholder(std::string_view text, const std::function<void(size_t, size_t)>& found) {
  const RE2& re = placeholderPattern();
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match;
  size_t pos = 0;
  // The whole text stays the input while pos moves, so offsets count from its start. A match has
  // at least four bytes, "${/}", so every round advances.
  while (pos < text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
    size_t offset = static_cast<size_t>(match.data() - text.data());
    found(offset, match.size());
    pos = offset + match.size();
  }
}

std::pair<std::string_view, std::string_view> splitReference(std::string_view reference) {
  // "/kv/data/app/user" gives "/kv/data/app" and "user"; without a slash, the path is empty.
  size_t slash = reference.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view{}, reference};
  return {reference.substr(0, slash), reference.substr(slash + 1)};
}

}  // namespace vault
