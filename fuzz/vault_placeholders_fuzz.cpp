// The placeholder scanner of `vault replace` on arbitrary bytes: every match
// is a placeholder, matches are ordered and disjoint, and no placeholder was
// skipped in the gaps between them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vault/placeholders.hpp"

namespace {

bool isPlaceholder(std::string_view s) {
  if (s.size() < 4 || s.substr(0, 3) != "${/" || s.back() != '}') return false;
  std::string_view inner = s.substr(3, s.size() - 4);
  return inner.find('}') == std::string_view::npos && inner.find('\n') == std::string_view::npos;
}

// Whether a placeholder starts at p.
bool startsAt(std::string_view text, size_t p) {
  if (text.substr(p, 3) != "${/") return false;
  size_t end = text.find_first_of("}\n", p + 3);
  return end != std::string_view::npos && text[end] == '}';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t next = 0;
  vault::forEachPlaceholder(text, [&](size_t offset, size_t length) {
    if (offset < next || offset + length > text.size()) __builtin_trap();
    std::string_view match = text.substr(offset, length);
    if (!isPlaceholder(match)) __builtin_trap();
    for (size_t p = next; p < offset; ++p)
      if (startsAt(text, p)) __builtin_trap();
    auto [path, key] = vault::splitReference(vault::placeholderReference(match));
    if (path.size() + 1 + key.size() != length - 3) __builtin_trap();
    next = offset + length;
  });
  for (size_t p = next; p < text.size(); ++p)
    if (startsAt(text, p)) __builtin_trap();
  return 0;
}
