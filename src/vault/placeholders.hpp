// Finding ${/path/to/secret/key} placeholders in text.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>

namespace vault {

// Calls found(offset, length) for each placeholder in text, left to right,
// without overlaps. A placeholder is "${", a reference starting with "/" and
// holding neither "}" nor a line break, and "}": each one is matched on its
// own, also several on one line.
void forEachPlaceholder(std::string_view text, const std::function<void(size_t offset, size_t length)>& found);

// The reference of a whole placeholder text (between the braces).
inline std::string_view placeholderReference(std::string_view placeholder) {
  return placeholder.substr(2, placeholder.size() - 3);
}

// Splits a reference at its last "/" into the secret path and the key.
std::pair<std::string_view, std::string_view> splitReference(std::string_view reference);

}  // namespace vault
