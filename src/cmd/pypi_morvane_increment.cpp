/*
 * Works out the next development version of a repository's package and hands it to later steps.
 * run derives a candidate from the latest GitHub release, then asks the internal index for the
 * newest upload on the same version and phase. The result is that upload with its phase number
 * raised, or the candidate if there is none. It goes to the .incremented file first, then to the
 * step output and summary.
 */
#include <cstdint>

#include "cmd/pypi.hpp"
#include "http/client.hpp"
#include "logging/logging.hpp"
#include "util/actions.hpp"
#include "util/files.hpp"
#include "versions/pep440Version.hpp"
#include "versions/pypi.hpp"
#include "versions/releases.hpp"

namespace cmd {
namespace pypi_morvane_increment {
namespace {

struct Options {
  Args args;
  MorvanePyPIGroupOptions morvane;
  std::string token;
  // Used only when the latest release has no phase of its own.
  std::string phase;
};

int run(const Options& o, Deps& deps) {
  requirePypiArgs(o.args, 1, "pypi morvane increment", "repository");
  const std::string& repo = o.args[0];
  auto& log = logging::InitLogger();
  logging::StartGitHubGroup("Morvane PyPI Development Version Calculation");

  // One connection to GitHub and one to the index for all of the run's calls.
  auto github = deps.http({});
  std::string release = versions::GetLatestGitHubRelease(*github, deps.endpoints.githubApi, repo, "morvane", o.token);
  if (release.empty()) {
    log.Warn("Could not determine current latest version. Will assume package is new.");
    // Lets a new package take the normal path: 0.0.0 has no phase, so the candidate becomes 0.0.1
    // in the requested phase.
    release = "0.0.0";
  }
  auto parsed = versions::NewVersion(release);
  if (!parsed) log.Fatalf("Could not parse version '%s' provided - %s", release, parsed.error());
  const versions::PEP440Version& current = **parsed;
  std::string pkgName =
      versions::GetPackageNameForRepository(*github, deps.endpoints.githubApi, repo, "morvane", o.token);

  versions::PEP440Version prototype;
  // A release that already carries a phase keeps its major, minor and patch and moves to the next
  // phase number; a final one opens the next patch. With --phase dev, release 1.4.2 gives 1.4.3,
  // dev, number 1.
  if (!current.Phase.empty()) {
    prototype = current;
    prototype.IncrementPhaseNumber();
  } else {
    // Wraps like the 64-bit integer it is rather than overflowing.
    auto patch = static_cast<int64_t>(static_cast<uint64_t>(current.Patch) + 1);
    prototype = versions::makeVersion(current.Major, current.Minor, patch, o.phase, 1);
  }

  auto transport = deps.http({});
  auto index = versions::NewInternalPyPI(*transport, deps.endpoints.morvanePypi, o.morvane->user, o.morvane->password);
  // The phase number is left out of the query, since it is what the index is asked for.
  auto found =
      index.GetLatestVersionMatching(pkgName, prototype.Major, prototype.Minor, prototype.Patch, prototype.Phase);
  if (!found) {
    // Other errors are fatal: falling back to the candidate could repeat a version that is already
    // uploaded.
    if (found.error() != versions::kPackageDoesNotExist)
      log.Fatalf("Error when getting latest versions - %s", found.error());
    log.Warn("Package specified does not yet exist.");
  }
  std::string next;
  // Null when the package is missing, and also when the lookup yields no version; both cases use
  // the candidate.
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
  util::actions::appendSummary(
      "### Next development version\n\n| Package | Latest release | Next version |\n"
      "|---|---|---|\n| " +
      util::actions::cell(pkgName) + " | " + util::actions::cell(release) + " | " + util::actions::cell(next) +
      " |\n\n");
  return 0;
}

}  // namespace
}  // namespace pypi_morvane_increment

void addPyPIMorvaneIncrement(Command& group, Deps& deps, MorvanePyPIGroupOptions morvane) {
  auto [c, o] = addCommand<pypi_morvane_increment::Options>(
      group,
      {"increment",
       "Get the next internal version number for a package on Morvane PyPI (" + deps.endpoints.morvanePypi + ")",
       "Queries Morvane PyPI for lastest published version, and returns the next version."},
      deps, pypi_morvane_increment::run);
  // o is the same object the handler captured, so values set after addCommand still reach run.
  o.morvane = std::move(morvane);
  stringFlag(c.localFlags, &o.token, "token", 't', "", "GitHub token");
  stringFlag(c.localFlags, &o.phase, "phase", 's', "", "PEP440 development phase - e.g. rc, dev, post, pre");
  c.required = {"password", "user"};
}

}  // namespace cmd
