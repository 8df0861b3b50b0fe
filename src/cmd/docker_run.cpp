#include <cstdio>
#include <cstdlib>

#include "cmd/docker_env.hpp"
#include "cmd/handlers.hpp"
#include "cmd/settings.hpp"
#include "docker/docker.hpp"
#include "logging/logging.hpp"

namespace cmd {

int run(const Args& args) {
  auto& s = settings();
  auto& log = logging::InitLogger();
  auto vars = getEnvFileForDocker();
  if (args.empty()) log.Fatal("No image was specified.");
  const std::string& image = args[0];
  std::vector<std::string> command(args.begin() + 1, args.end());

  logging::StartGitHubGroup("Docker Image Selection/Pull");
  std::string chosen = image;
  if (s.clean) {
    docker::PullImage(image, s.dockerUser, s.dockerPassword);
  } else if (docker::SavedImageExists(image)) {
    log.Info("Using found image.");
    chosen = docker::SavedImageName(image);
  } else {
    log.Info("No suitable image with changes from previous run exists.");
    docker::PullImage(image, s.dockerUser, s.dockerPassword);
  }
  logging::EndGitHubGroup();

  return docker::Run(chosen, command, true, vars);
}

}  // namespace cmd
