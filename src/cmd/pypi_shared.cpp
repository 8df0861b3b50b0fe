/*
 * Holds the argument check and the release listing that the pypi commands share. A package unknown
 * to the index is logged and listReleases returns normally, so the list commands still end with
 * status 0; other lookup errors are fatal.
 */
#include "cmd/pypi.hpp"
#include "logging/logging.hpp"

namespace cmd {

void requirePypiArgs(const Args& args, size_t need, const char* command, const char* names) {
  if (args.size() >= need) return;
  logging::InitLogger().Fatalf("%s needs %d argument(s) - %s - but %d given", command, need, names, args.size());
}

void listReleases(const versions::PackageIndex& index, const std::string& pkgName, const char* groupTitle) {
  auto& log = logging::InitLogger();
  logging::StartGitHubGroup(groupTitle);
  auto releases = index.GetAllReleases(pkgName);
  if (!releases) {
    if (releases.error() != versions::kPackageDoesNotExist) {
      log.Fatalf("Could not get releases of '%s' - %s", pkgName, releases.error());
    }
    log.Infof("Package %s does not yet exist on %s", pkgName, index.Name);
    logging::EndGitHubGroup();
    return;
  }
  std::string joined;
  for (const auto& v : *releases) {
    if (!joined.empty()) joined += ", ";
    joined += v->ToString();
  }
  log.Info("Found the following releases:");
  // Goes through the index's own filter, as the index may have been made with a user and password.
  // An empty release list still logs this line, with empty text.
  log.InfoResult(index.hideCredentials(joined));
  logging::EndGitHubGroup();
}

}  // namespace cmd
