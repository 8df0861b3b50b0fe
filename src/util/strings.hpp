// Small text and environment helpers. Prefix and suffix tests are
// std::string_view::starts_with / ends_with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace util {

// White space as Go's strings.TrimSpace sees it in ASCII text.
inline constexpr std::string_view kSpace = " \t\n\r\v\f";

// The parts with `sep` between them.
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// ASCII letters in lower case; other bytes (UTF-8 included) as they are.
std::string lower(std::string_view s);

// Without leading and trailing (trimRight: trailing) bytes found in `chars`.
std::string trim(std::string_view s, std::string_view chars = kSpace);
std::string trimRight(std::string_view s, std::string_view chars = kSpace);

// The value of an environment variable: "" when unset.
std::string env(const char* name);

// Go's strconv.Quote: printable UTF-8 as it is, the rest escaped.
std::string goQuote(std::string_view s);

}  // namespace util
