#include <cstdio>
#include <cstdlib>

#include "cmd/handlers.hpp"
#include "cmd/pypi_args.hpp"
#include "logging/logging.hpp"
#include "versions/pypi.hpp"

namespace cmd {

int releaseExistsPublicly(const Args& args) {
  requirePypiArgs(args, 2, "pypi public exists", "package name and version");
  const std::string& pkgName = args[0];
  const std::string& version = args[1];
  auto& log = logging::InitLogger();
  logging::StartGitHubGroup("PyPI Existing Release Check");

  auto index = versions::NewPublicPyPI();
  auto releases = index.GetAllReleases(pkgName);
  bool exists = false;
  if (!releases) {
    if (releases.error() != versions::kPackageDoesNotExist) {
      log.Fatalf("Could not get releases of '%s' - %s", pkgName, releases.error());
    }
    log.Infof("Package %s does not yet exist on %s", pkgName, index.Name);
  } else {
    // Keys compare as the index writes them: 1.0 is not 1.0.0.
    for (const auto& v : *releases) {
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
  return exists ? 0 : 1;
}

}  // namespace cmd
