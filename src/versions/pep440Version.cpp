/*
 * Parses, prints, checks and orders version numbers. NewVersion is lenient and takes the first
 * match anywhere in the text, while ValidPEP440 is a separate check of the whole text that
 * NewVersion does not call. A parsed version keeps its source text for ToString until
 * IncrementPhaseNumber clears it.
 */
#include "versions/pep440Version.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <limits>

#include "logging/format.hpp"

namespace versions {
namespace {

const RE2& versionPattern() {
  // Built on first use so start-up stays cheap.
  static const RE2 re(R"((\d+)(\.\d+)?(\.\d+)?\.?(?:([a-z]+)(\d+))?)");
  return re;
}

// Digits after any leading dots; an absent group is 0 and overflow clamps.
int64_t toNumber(std::string_view group) {
  while (!group.empty() && group.front() == '.') group.remove_prefix(1);
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t n = 0;
  for (char c : group) {
    int d = c - '0';
    // Tested before multiplying, so n never overflows: 9223372036854775807 still fits, while the
    // same number ending in 8 clamps to the maximum.
    if (n > (kMax - d) / 10) return kMax;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace

std::string PEP440Version::ToString() const {
  if (!original_.empty()) return original_;
  std::string s = std::to_string(Major) + "." + std::to_string(Minor) + "." + std::to_string(Patch);
  if (!Phase.empty()) s += Phase + std::to_string(PhaseNumber);
  return s;
}

void PEP440Version::IncrementPhaseNumber() {
  // Without this, ToString would go on returning the text from before the step.
  original_.clear();
  // Wraps like a Go int64 would rather than invoking undefined behaviour.
  PhaseNumber = static_cast<int64_t>(static_cast<uint64_t>(PhaseNumber) + 1);
}

bool ValidPEP440(std::string_view text) {
  // PEP 440's appendix, without the named groups.
  static const RE2 re(R"((?i)\s*v?(?:[0-9]+!)?[0-9]+(?:\.[0-9]+)*)"
                      R"((?:[-_.]?(?:a|b|c|rc|alpha|beta|pre|preview)[-_.]?[0-9]*)?)"
                      R"((?:-[0-9]+|[-_.]?(?:post|rev|r)[-_.]?[0-9]*)?)"
                      R"((?:[-_.]?dev[-_.]?[0-9]*)?)"
                      R"((?:\+[a-z0-9]+(?:[-_.][a-z0-9]+)*)?\s*)");
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), re);
}

util::Result<VersionPtr> NewVersion(const std::string& version) {
  const RE2& re = versionPattern();
  // Group 0 is the whole match, followed by the pattern's five groups; unmatched ones are empty
  // and become 0 or an empty phase.
  re2::StringPiece groups[6];
  if (!re.Match(version, 0, version.size(), RE2::UNANCHORED, groups, 6)) {
    return util::fail(logging::gosprintf("Could not parse version %s", version));
  }
  auto v = std::make_shared<PEP440Version>();
  v->original_ = version;
  v->Major = toNumber(std::string_view(groups[1].data(), groups[1].size()));
  v->Minor = toNumber(std::string_view(groups[2].data(), groups[2].size()));
  v->Patch = toNumber(std::string_view(groups[3].data(), groups[3].size()));
  v->Phase = std::string(groups[4].data(), groups[4].size());
  v->PhaseNumber = toNumber(std::string_view(groups[5].data(), groups[5].size()));
  return v;
}

PEP440Version makeVersion(int64_t major, int64_t minor, int64_t patch, std::string phase, int64_t phaseNumber) {
  PEP440Version v;
  v.Major = major;
  v.Minor = minor;
  v.Patch = patch;
  v.Phase = std::move(phase);
  v.PhaseNumber = phaseNumber;
  return v;
}

bool ByRecency::lessVersion(const PEP440Version& a, const PEP440Version& b) {
  if (a.Major != b.Major) return a.Major < b.Major;
  if (a.Minor != b.Minor) return a.Minor < b.Minor;
  if (a.Patch != b.Patch) return a.Patch < b.Patch;
  bool aPhase = !a.Phase.empty(), bPhase = !b.Phase.empty();
  // Exactly one has a phase, and that one is older: 1.0.0rc1 comes before 1.0.0.
  if (aPhase != bPhase) return aPhase;
  // With names ignored, rc1 sorts before a2, while a2 and rc2 tie.
  return a.PhaseNumber < b.PhaseNumber;
}

void sortByRecency(VersionList& list) {
  // Reorders the shared pointers, not the versions; each entry is dereferenced, so none may be
  // null.
  std::sort(list.begin(), list.end(),
            [](const VersionPtr& a, const VersionPtr& b) { return ByRecency::lessVersion(*a, *b); });
}

}  // namespace versions
