// PEP 440-shaped version numbers as package indexes and release tags write
// them: up to three release numbers and one phase with its number.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace versions {

class PEP440Version {
 public:
  int64_t Major = 0;
  int64_t Minor = 0;
  int64_t Patch = 0;
  std::string Phase;
  int64_t PhaseNumber = 0;

  // The text it was parsed from while unchanged, else the numbers and phase.
  std::string ToString() const;
  // Steps PhaseNumber and forgets the original text.
  void IncrementPhaseNumber();

 private:
  friend util::Result<std::shared_ptr<PEP440Version>> NewVersion(const std::string& version);
  friend PEP440Version makeVersion(int64_t, int64_t, int64_t, std::string, int64_t);
  std::string original_;
};

// Versions are shared: lists hold references, and incrementing an entry taken
// from a list changes that list's entry.
using VersionPtr = std::shared_ptr<PEP440Version>;
using VersionList = std::vector<VersionPtr>;

// Reads the first match of the version pattern anywhere in the text; fails
// only when the text holds no digit.
// Never null; "Could not parse version <input>" on failure.
util::Result<VersionPtr> NewVersion(const std::string& version);

// Whether the text is a version as PEP 440 writes one (the normalised forms
// it accepts, "v" prefix, epoch and local part included), whole.
bool ValidPEP440(std::string_view text);

// A version built from its parts, with no original text.
PEP440Version makeVersion(int64_t major, int64_t minor, int64_t patch, std::string phase, int64_t phaseNumber);

// The recency ordering over a list of versions: release numbers first, then
// any phased version before the plain one, then phase numbers. Phase names are
// never compared.
class ByRecency {
 public:
  explicit ByRecency(VersionList& list) : list_(list) {}
  size_t Len() const { return list_.size(); }
  bool Less(size_t i, size_t j) const { return lessVersion(*list_[i], *list_[j]); }
  void Swap(size_t i, size_t j) { std::swap(list_[i], list_[j]); }

  static bool lessVersion(const PEP440Version& a, const PEP440Version& b);

 private:
  VersionList& list_;
};

// Ascending, oldest first; not stable.
void sortByRecency(VersionList& list);

}  // namespace versions
