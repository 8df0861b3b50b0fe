// NewVersion, ToString, IncrementPhaseNumber and the recency ordering over
// arbitrary texts: never a crash, and the parts survive printing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "versions/pep440Version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  bool hasDigit = text.find_first_of("0123456789") != std::string::npos;
  auto r = versions::NewVersion(text);
  if (!r) {
    if (hasDigit || r.error() != "Could not parse version " + text) __builtin_trap();
    return 0;
  }
  auto& v = **r;
  if (!hasDigit || v.ToString() != text) __builtin_trap();
  if (v.Major < 0 || v.Minor < 0 || v.Patch < 0 || v.PhaseNumber < 0) __builtin_trap();
  if (versions::ByRecency::lessVersion(v, v)) __builtin_trap();

  versions::PEP440Version before = v;
  v.IncrementPhaseNumber();
  if (v.PhaseNumber < 0) return 0;  // wrapped at the largest number
  // A changed version prints its parts, and those read back unchanged.
  auto again = versions::NewVersion(v.ToString());
  if (!again) __builtin_trap();
  const auto& w = **again;
  if (w.Major != v.Major || w.Minor != v.Minor || w.Patch != v.Patch || w.Phase != v.Phase) __builtin_trap();
  if (!v.Phase.empty() && w.PhaseNumber != v.PhaseNumber) __builtin_trap();
  if (!v.Phase.empty() && !versions::ByRecency::lessVersion(before, v)) __builtin_trap();
  return 0;
}
