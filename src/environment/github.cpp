/*
 * Reads the build's facts from environment variables, mainly those GitHub Actions sets. Branch,
 * tag and pull request number all come from GITHUB_REF, told apart by its prefix, so a reference
 * of another kind yields an empty string or 0.
 */
#include <cstdlib>
#include <limits>

#include "environment/environment.hpp"
#include "util/endpoints.hpp"

namespace environment {

std::string CheckEnvVars(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    std::string v = util::env(name.c_str());
    if (!v.empty()) return v;
  }
  return {};
}

std::string parseGitHubRef(std::string_view prefix) {
  std::string ref = util::env("GITHUB_REF");
  return std::string_view(ref).starts_with(prefix) ? ref : std::string();
}

std::string BranchFromGitHub() {
  // In pull request runs GITHUB_REF names the pull request, so the source branch has to come from
  // here first.
  std::string head = util::env("GITHUB_HEAD_REF");
  if (!head.empty()) return head;
  std::string ref = parseGitHubRef("refs/heads/");
  // 11 is the length of "refs/heads/"; later slashes stay, so "refs/heads/feature/x" gives
  // "feature/x".
  return ref.empty() ? ref : ref.substr(11);
}

std::string TagFromGitHub() {
  std::string ref = parseGitHubRef("refs/tags/");
  return ref.empty() ? ref : ref.substr(10);
}

int64_t PRNoFromGitHub() {
  std::string ref = parseGitHubRef("refs/pull");
  if (ref.empty()) return 0;
  // refs/pull/<number>/merge: the third field. Shorter references name no
  // pull request.
  size_t first = ref.find('/');
  // In "refs/pull/42/merge" the slashes sit at 4, 9 and 12, so the field starts at 10 and is 2
  // long.
  size_t second = ref.find('/', first + 1);
  if (second == std::string::npos) return 0;
  size_t third = ref.find('/', second + 1);
  return parseInteger(
      std::string_view(ref).substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1));
}

int64_t parseInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  // Accumulate the magnitude as unsigned so that the minimum fits.
  const uint64_t limit =
      negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1 : uint64_t(std::numeric_limits<int64_t>::max());
  uint64_t value = 0;
  bool clamped = false;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    // Scanning goes on after clamping, because a later non-digit must still turn the result into
    // 0.
    if (clamped) continue;
    unsigned digit = unsigned(c - '0');
    // Tested before multiplying, so value * 10 + digit never exceeds the limit.
    if (value > (limit - digit) / 10) {
      value = limit;
      clamped = true;
    } else {
      value = value * 10 + digit;
    }
  }
  // The minimum's magnitude does not fit in int64_t, so it is returned directly, not negated.
  if (negative) return value == limit ? std::numeric_limits<int64_t>::min() : -int64_t(value);
  return int64_t(value);
}

}  // namespace environment
