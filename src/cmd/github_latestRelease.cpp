#include <cstdio>
#include <cstdlib>

#include "cmd/handlers.hpp"
#include "cmd/settings.hpp"
#include "logging/logging.hpp"
#include "util/actions.hpp"
#include "util/files.hpp"
#include "versions/releases.hpp"

namespace cmd {

int latestRelease(const Args& args) {
  auto& log = logging::InitLogger();
  if (args.empty() || args.front().empty())
    log.Fatal("No repository given: expected owner/repo, or the name of a morvane repository");

  logging::StartGitHubGroup("GitHub Latest Release Retrieval");
  std::string tag = versions::GetLatestGitHubRelease(args.front(), "morvane", settings().gitHubToken,
                                                       settings().skipPrereleases);
  if (!tag.empty()) {
    auto st = util::writeFileAtomic(".release", tag, 0644);
    // Later steps would read a stale or missing value: this is a failed run.
    if (!st) {
      log.Errorf("Could not write .release file - %s", st.error());
      return 1;
    }
    log.Info("Successfully wrote latest release to .release");
    util::actions::setOutput("release", tag);
  }
  logging::EndGitHubGroup();
  return 0;
}

}  // namespace cmd
