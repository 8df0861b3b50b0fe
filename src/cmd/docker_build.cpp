/*
 * Builds Docker images from the process-wide settings and reports builds and pushes to the
 * workflow. buildFromFlags decides on BuildKit, works out the image names, lets exitIfPullRequest
 * end the process, and then builds and reports. pushAll pushes a list of names, reports every
 * result and only then fails. Both reports go to a step output, with one name per line, and to a
 * Markdown table in the job summary.
 */
#include "cmd/docker_build.hpp"

#include <cstdio>
#include <cstdlib>

#include "cmd/handlers.hpp"
#include "cmd/settings.hpp"
#include "cmd/vault_files.hpp"
#include "docker/buildkit.hpp"
#include "docker/tags.hpp"
#include "githubutils/pull_requests.hpp"
#include "githubutils/names.hpp"
#include "logging/logging.hpp"
#include "util/actions.hpp"
#include "util/exit.hpp"

namespace cmd {

// "A=1=2" gives A the value "1=2", and "A=" gives it an empty value. A bare "A" is stored as
// nullopt, which keeps it distinct from "A=".
docker::BuildArgs convertKVStringsToMapWithNil(const std::vector<std::string>& values) {
  docker::BuildArgs out;
  for (const auto& v : values) {
    size_t eq = v.find('=');
    if (eq == std::string::npos) out[v] = std::nullopt;
    else out[v.substr(0, eq)] = v.substr(eq + 1);
  }
  return out;
}

void exitIfPullRequest(const environment::Environment& env) {
  auto& s = settings();
  // Without the flag nothing is asked of GitHub, so no token is needed.
  if (!s.ifNoPR) return;
  auto [owner, repo] = githubutils::GetNameAndOwnerFromRepoFullName(env.Repository);
  auto open = githubutils::RepoHasAPullRequest(owner, repo, env.Branch, s.dockerGitHubToken);
  // Not knowing is no reason to build: the build was asked for only without one.
  if (!open)
    logging::InitLogger().Fatalf("Could not check for an open pull request of %s - %s", env.Repository, open.error());
  if (*open) {
    logging::InitLogger().Info("Not building Docker image. Exiting...");
    // Ends the process here, so the caller needs no result to check. Status 0 makes the skipped
    // build count as a success.
    util::exitWith(0);
  }
}

static std::string lines(const std::vector<std::string>& names) {
  std::string out;
  // The separator goes before every name but the first, so the output has no trailing newline and
  // an empty list gives an empty string.
  for (size_t i = 0; i < names.size(); ++i) out += (i ? "\n" : "") + names[i];
  return out;
}

void reportBuilt(const std::vector<std::string>& names) {
  util::actions::setOutput("tags", lines(names));
  std::string md = "### Docker image built\n\n| Image |\n|---|\n";
  // Names pass through cell() because they are placed inside a Markdown table row.
  for (const auto& n : names) md += "| " + util::actions::cell(n) + " |\n";
  util::actions::appendSummary(md + "\n");
}

void reportPushed(const std::vector<docker::PushResult>& results) {
  std::vector<std::string> pushed;
  std::string md = "### Docker image push\n\n| Image | Result |\n|---|---|\n";
  for (const auto& r : results) {
    // An empty error marks a successful push. Failed names get a row in the table but are left out
    // of the "pushed" output.
    if (r.error.empty()) pushed.push_back(r.name);
    md += "| " + util::actions::cell(r.name) + " | " +
          (r.error.empty() ? std::string("pushed") : "failed: " + util::actions::cell(r.error)) + " |\n";
  }
  util::actions::setOutput("pushed", lines(pushed));
  util::actions::appendSummary(md + "\n");
}

void pushAll(const std::vector<std::string>& names) {
  auto& s = settings();
  std::vector<docker::PushResult> results;
  bool allPushed = docker::PushImage(names, s.dockerUser, s.dockerPassword, &results);
  // Must come before the exit below, or a failed push would leave no record of which names did get
  // through.
  reportPushed(results);
  if (!allPushed) util::exitWith(1);
}

std::vector<std::string> buildFromFlags(const Args& args) {
  auto& s = settings();
  bool buildKit = s.buildKit;
  // The flag wins. DOCKER_BUILDKIT is looked at only without it, so an unusable value there ends
  // the run only in that case.
  if (!buildKit) {
    auto fromEnv = docker::buildKitFromEnv(std::getenv("DOCKER_BUILDKIT"));
    if (!fromEnv) logging::InitLogger().Fatalf("Build error - %s", fromEnv.error());
    buildKit = *fromEnv;
  }
  // The first argument is the build context, and the current directory stands in when there is
  // none.
  std::string context = args.empty() ? "." : args[0];
  auto buildArgs = convertKVStringsToMapWithNil(s.buildArgs);
  auto names = docker::AutoNames(s.registry, s.suffix, s.tags);
  // Uses the environment that AutoNames returned with the names, so it has to follow that call. It
  // must precede the build, since it may end the process.
  exitIfPullRequest(names.env);
  docker::Build(s.dockerfile, context, buildArgs, names.names, buildKit);
  reportBuilt(names.names);
  return names.names;
}

int build(const Args& args) {
  buildFromFlags(args);
  return 0;
}

}  // namespace cmd
