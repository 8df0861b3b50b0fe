// What the commands reach the outside world through. The process builds the
// real ones once from its environment; tests hand in doubles. Library code
// takes what it needs from here as arguments and never looks it up itself.
#pragma once

#include <string>

namespace cmd {

// Addresses of the outside services, each a setting with a built-in default.
struct Endpoints {
  std::string githubApi;     // GITHUB_API_URL
  std::string githubServer;  // GITHUB_SERVER_URL
  std::string pypi;          // TARNWICK_PYPI_URL
  std::string morvanePypi;   // TARNWICK_MORVANE_PYPI_URL
  std::string vault;         // VAULT_ADDR

  static Endpoints fromEnvironment();
};

struct Deps {
  Endpoints endpoints;

  static Deps fromEnvironment();
};

}  // namespace cmd
