// The workflow-command guard and the credential scrubber on arbitrary text:
// no line of the guarded text, split into pieces anywhere, starts with "::"
// after ASCII blanks; a secret of plain bytes never survives scrubbing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/actions.hpp"
#include "util/scrub.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (in.empty()) return 0;
  size_t split = static_cast<unsigned char>(in[0]) % (in.size());
  std::string_view text = in.substr(1);

  util::actions::CommandGuard guard;
  std::string out = guard.filter(text.substr(0, split));
  out += guard.filter(text.substr(std::min(split, text.size())));
  size_t start = 0;
  while (start <= out.size()) {
    size_t end = out.find_first_of("\r\n", start);
    if (end == std::string::npos) end = out.size();
    std::string_view line = std::string_view(out).substr(start, end - start);
    size_t b = line.find_first_not_of(" \t\v\f");
    if (b != std::string_view::npos && line.substr(b, 2) == "::") __builtin_trap();
    start = end + 1;
  }

  // The first line is the secret; letters and digits only, so that its
  // replacement cannot build it anew.
  size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return 0;
  std::string secret(text.substr(0, nl));
  for (char c : secret)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return 0;
  std::string scrubbed = util::scrub({secret}, text.substr(nl + 1));
  if (secret.size() >= 4 && scrubbed.find(secret) != std::string::npos) __builtin_trap();
  return 0;
}
