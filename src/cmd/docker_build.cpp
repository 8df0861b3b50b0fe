#include "cmd/docker_build.hpp"

#include <cstdio>
#include <cstdlib>

#include "cmd/handlers.hpp"
#include "cmd/settings.hpp"
#include "docker/tags.hpp"
#include "githubutils/pull_requests.hpp"
#include "githubutils/names.hpp"
#include "logging/logging.hpp"

namespace cmd {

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
  if (!s.ifNoPR) return;
  auto [owner, repo] = githubutils::GetNameAndOwnerFromRepoFullName(env.Repository);
  if (githubutils::RepoHasAPullRequest(owner, repo, env.Branch, s.dockerGitHubToken)) {
    logging::InitLogger().Info("Not building Docker image. Exiting...");
    std::fflush(stdout);
    std::exit(0);
  }
}

void build(const Args& args) {
  auto& s = settings();
  std::string context = args.empty() ? "." : args[0];
  auto buildArgs = convertKVStringsToMapWithNil(s.buildArgs);
  auto names = docker::AutoNames(s.registry, s.suffix, s.tags);
  exitIfPullRequest(names.env);
  docker::Build(s.dockerfile, context, buildArgs, names.names);
}

}  // namespace cmd
