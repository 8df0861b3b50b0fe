// Client of a Python package index's JSON API: which versions a package has,
// and the latest one that fits a condition. Errors come back as values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/client.hpp"
#include "util/result.hpp"
#include "versions/pep440Version.hpp"
#include "versions/releaseData.hpp"

namespace versions {

// The one error callers tell apart (by its text): the index does not know the package.
inline constexpr const char* kPackageDoesNotExist = "package does not exist";

using util::Result;

class PackageIndex {
 public:
  std::string Name;      // display name used in messages
  std::string URL;       // base address; trailing "/" ignored
  std::string Username;  // basic authentication only when both are non-empty
  std::string Password;
  // Every request goes through it (not owned): one connection for a run's calls.
  http::Transport* Http = nullptr;

  // All versions, oldest first.
  Result<VersionList> GetAllReleases(const std::string& pkgName) const;
  // True exactly when the index answers 200 for the package.
  bool PackageExists(const std::string& pkgName) const;
  // Latest version with exactly these numbers and phase; null when none.
  Result<VersionPtr> GetLatestVersionMatching(const std::string& pkgName, int64_t major, int64_t minor, int64_t patch,
                                              const std::string& phase) const;
  Result<VersionPtr> GetLatestVersionWithPhase(const std::string& pkgName, const std::string& phase) const;
  Result<VersionPtr> GetLatestVersionWithoutPhase(const std::string& pkgName, const std::string& phase) const;
  Result<VersionPtr> GetLatestNonDevVersion(const std::string& pkgName) const;

  // The project document; "package does not exist" on 404.
  Result<ReleaseData> getReleaseData(const std::string& pkgName) const;
  // Address of the package's project document.
  std::string projectUrl(const std::string& pkgName) const;
  // Host of the base address, without port.
  std::string hostName() const;
  // The text without the credentials sent to the index, in any form the
  // scrubber knows: answers may echo them.
  std::string hideCredentials(std::string_view text) const;
};

// url is the index's address (TARNWICK_PYPI_URL, TARNWICK_MORVANE_PYPI_URL).
PackageIndex NewPublicPyPI(http::Transport& http, const std::string& url);
PackageIndex NewInternalPyPI(http::Transport& http, const std::string& url, const std::string& username,
                             const std::string& password);

// Latest entry (the list's own record), null for an empty list. Sorts the list.
VersionPtr selectLatest(VersionList& list);

}  // namespace versions
