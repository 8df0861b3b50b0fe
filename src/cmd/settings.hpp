// Process-wide settings bound to flags. Several commands bind the same setting;
// one run executes one leaf, so values never mix. A setting holds its default
// until the parser stores a value given on the command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cmd {

struct Settings {
  // docker (persistent)
  std::string registry;
  std::string dockerUser;
  std::string dockerPassword;
  std::string dockerGitHubToken;
  // docker build / buildPush / tag / push / run / env
  std::string dockerfile = "Dockerfile";
  std::vector<std::string> tags;
  std::vector<std::string> buildArgs;
  std::string suffix;
  bool ifNoPR = false;
  bool buildKit = false;
  bool clean = false;

  // docker env / run: --vault-token, --vault-env
  std::string vaultToken;
  std::string vaultPath;

  // deploy
  std::vector<std::string> repoFilter;
  std::string organisation = "morvane";
  std::string deployToken;
};

Settings& settings();

}  // namespace cmd
