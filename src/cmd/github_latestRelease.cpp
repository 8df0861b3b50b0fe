/*
 * Adds the latestRelease command, which looks up a repository's newest release tag and passes it
 * on in two ways: in the file .release in the working directory and as the step output "release".
 * run takes the repository from the first argument, and versions::GetLatestGitHubRelease does the
 * lookup with the group's token.
 */
#include "cmd/github.hpp"
#include "http/client.hpp"
#include "logging/logging.hpp"
#include "util/actions.hpp"
#include "util/files.hpp"
#include "versions/releases.hpp"

namespace cmd {
namespace github_latestRelease {
namespace {

struct Options {
  Args args;
  GitHubGroupOptions github;
  bool skipPrereleases = false;
};

int run(const Options& o, Deps& deps) {
  auto& log = logging::InitLogger();
  // An empty first argument is refused like a missing one, since an unset shell variable in quotes
  // arrives as an empty string. The test for no arguments must come first, because front() on an
  // empty list is undefined.
  if (o.args.empty() || o.args.front().empty())
    log.Fatal("No repository given: expected owner/repo, or the name of a morvane repository");

  logging::StartGitHubGroup("GitHub Latest Release Retrieval");
  auto transport = deps.http({});
  std::string tag = versions::GetLatestGitHubRelease(*transport, deps.endpoints.githubApi, o.args.front(), "morvane",
                                                     o.github->token, o.skipPrereleases);
  // An empty tag writes neither the file nor the output, and the run still ends with status 0.
  if (!tag.empty()) {
    auto st = util::writeFileAtomic(".release", tag, 0644);
    // Later steps would read a stale or missing value: this is a failed run.
    if (!st) {
      log.Errorf("Could not write .release file - %s", st.error());
      return 1;
    }
    log.Info("Successfully wrote latest release to .release");
    // Set only after the file is written, so a failed write never leaves the output announcing a
    // tag that .release does not hold.
    util::actions::setOutput("release", tag);
  }
  logging::EndGitHubGroup();
  return 0;
}

}  // namespace
}  // namespace github_latestRelease

void addGitHubLatestRelease(Command& group, Deps& deps, GitHubGroupOptions github) {
  auto [c, o] = addCommand<github_latestRelease::Options>(
      group,
      {"latestRelease", "Get the most recent release of a repository on GitHub",
       "Get the latest release for a given repository, and write it to .release in the current "
       "working directory.\n"
       "Repo is to include owner, e.g. morvane/tessaly\n\n"
       "A process cannot set environment variables in its parent process:\n"
       "https://stackoverflow.com/questions/205064/is-there-a-way-to-change-the-environment-variables-"
       "of-another-process-in-unix\n"
       "We also cannot just output the release to stdout, as that would preclude normal logging.\n"
       "Therefore we are outputting to files."},
      deps, github_latestRelease::run);
  o.github = std::move(github);
  boolFlag(c.localFlags, &o.skipPrereleases, "skip-prereleases", 0, false,
           "Skip pre-releases too (drafts are always skipped)");
}

}  // namespace cmd
