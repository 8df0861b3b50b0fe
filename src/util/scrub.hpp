// Keeps credentials out of texts that a server sent back: a peer that echoes a
// request (its headers, its URL, a JSON document of it) must not get a token
// into an error line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace util {

// What a scrubbed credential is replaced with.
inline constexpr std::string_view kScrubbed = "***";

// Replaces every occurrence of each secret in `text` with "***". An occurrence
// may be written plainly or with any of its bytes escaped as JSON writes them
// (\" \\ \/ \n ... \uXXXX, surrogate pairs included) or as a URL does (%XX in
// either case, "+" for a blank). Secrets shorter than 4 bytes are left alone:
// replacing them would blank out ordinary words. The longest secret found at
// a position wins.
std::string scrub(const std::vector<std::string>& secrets, std::string_view text);

// The credentials of one client, collected as it sends them.
class Scrubber {
 public:
  void add(std::string_view secret);
  // HTTP basic authentication: the password, and "user:password" in Base64
  // (standard and URL-safe alphabets, with and without padding), the form in
  // which a server echoes the Authorization header.
  void addBasic(std::string_view user, std::string_view password);
  std::string operator()(std::string_view text) const { return scrub(secrets_, text); }
  const std::vector<std::string>& secrets() const { return secrets_; }

 private:
  std::vector<std::string> secrets_;
};

// Server text for one log entry: at most `limit` bytes (never ending inside
// a UTF-8 sequence), then "… (N more bytes)" when something was left out.
inline constexpr size_t kServerTextLimit = 4096;
std::string clip(std::string_view text, size_t limit = kServerTextLimit);

}  // namespace util
