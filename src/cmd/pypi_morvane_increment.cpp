#include <cstdint>

#include "cmd/handlers.hpp"
#include "cmd/pypi_args.hpp"
#include "cmd/settings.hpp"
#include "logging/logging.hpp"
#include "util/actions.hpp"
#include "util/files.hpp"
#include "versions/pep440Version.hpp"
#include "versions/pypi.hpp"
#include "versions/releases.hpp"

namespace cmd {

int incrementMorvaneVersionNumber(const Args& args) {
  requirePypiArgs(args, 1, "pypi morvane increment", "repository");
  const auto& s = settings();
  const std::string& repo = args[0];
  auto& log = logging::InitLogger();
  logging::StartGitHubGroup("Morvane PyPI Development Version Calculation");

  std::string release = versions::GetLatestGitHubRelease(repo, "morvane", s.incrementToken);
  if (release.empty()) {
    log.Warn("Could not determine current latest version. Will assume package is new.");
    release = "0.0.0";
  }
  auto parsed = versions::NewVersion(release);
  if (!parsed) log.Fatalf("Could not parse version '%s' provided - %s", release, parsed.error());
  const versions::PEP440Version& current = **parsed;
  std::string pkgName = versions::GetPackageNameForRepository(repo, "morvane", s.incrementToken);

  versions::PEP440Version prototype;
  if (!current.Phase.empty()) {
    prototype = current;
    prototype.IncrementPhaseNumber();
  } else {
    // Wraps like the 64-bit integer it is rather than overflowing.
    auto patch = static_cast<int64_t>(static_cast<uint64_t>(current.Patch) + 1);
    prototype = versions::makeVersion(current.Major, current.Minor, patch, s.phase, 1);
  }

  auto index = versions::NewInternalPyPI(s.pypiUser, s.pypiPassword);
  auto found = index.GetLatestVersionMatching(pkgName, prototype.Major, prototype.Minor, prototype.Patch,
                                              prototype.Phase);
  if (!found) {
    if (found.error() != versions::kPackageDoesNotExist) log.Fatalf("Error when getting latest versions - %s", found.error());
    log.Warn("Package specified does not yet exist.");
  }
  std::string next;
  if (versions::VersionPtr latest = found.value_or(nullptr)) {
    log.Infof("Found version %s", latest->ToString());
    latest->IncrementPhaseNumber();
    next = latest->ToString();
  } else {
    next = prototype.ToString();
  }
  log.Infof("Next version is %s", next);
  // Later steps read this file: a version that was not written must not pass.
  // Replaced, not written through: a link checked in under this name must not
  // redirect the write elsewhere.
  if (auto st = util::writeFileAtomic(".incremented", next, 0644); !st) {
    log.Fatalf("Could not write .incremented - %s", st.error());
  }
  logging::EndGitHubGroup();
  util::actions::setOutput("version", next);
  util::actions::appendSummary("### Next development version\n\n| Package | Latest release | Next version |\n"
                               "|---|---|---|\n| " + util::actions::cell(pkgName) + " | " +
                               util::actions::cell(release) + " | " + util::actions::cell(next) + " |\n\n");
  return 0;
}

}  // namespace cmd
