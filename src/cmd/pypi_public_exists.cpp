/*
 * Answers through its exit status whether a given version of a package is on the public index: 0
 * when found, 1 when not, so that a script can branch on it. run fetches all releases and looks
 * for one whose text equals the version argument.
 */
#include "cmd/pypi.hpp"
#include "http/client.hpp"
#include "logging/logging.hpp"
#include "versions/pypi.hpp"

namespace cmd {
namespace pypi_public_exists {
namespace {

struct Options {
  Args args;
};

int run(const Options& o, Deps& deps) {
  requirePypiArgs(o.args, 2, "pypi public exists", "package name and version");
  const std::string& pkgName = o.args[0];
  const std::string& version = o.args[1];
  auto& log = logging::InitLogger();
  logging::StartGitHubGroup("PyPI Existing Release Check");

  auto transport = deps.http({});
  auto index = versions::NewPublicPyPI(*transport, deps.endpoints.pypi);
  auto releases = index.GetAllReleases(pkgName);
  bool exists = false;
  if (!releases) {
    // A missing package is an ordinary no and leaves exists false; any other error ends the run,
    // since it proves nothing about the version.
    if (releases.error() != versions::kPackageDoesNotExist) {
      log.Fatalf("Could not get releases of '%s' - %s", pkgName, releases.error());
    }
    log.Infof("Package %s does not yet exist on %s", pkgName, index.Name);
  } else {
    // Keys compare as the index writes them: 1.0 is not 1.0.0.
    for (const auto& v : *releases) {
      // The argument is compared as typed, without parsing, so it must match the text ToString
      // gives.
      if (v->ToString() == version) {
        exists = true;
        break;
      }
    }
  }
  if (exists) {
    log.Infof("Version %s of %s already exists on %s", version, pkgName, index.hostName());
  } else {
    log.Infof("Version %s of %s does not yet exist on %s", version, pkgName, index.hostName());
  }
  logging::EndGitHubGroup();
  // A fatal error also ends with status 1, so only the log tells it from a version not found.
  return exists ? 0 : 1;
}

}  // namespace
}  // namespace pypi_public_exists

void addPyPIPublicExists(Command& group, Deps& deps) {
  addCommand<pypi_public_exists::Options>(
      group, {"exists", "Check whether a release already exists on public PyPI (" + deps.endpoints.pypi + ")"}, deps,
      pypi_public_exists::run);
}

}  // namespace cmd
