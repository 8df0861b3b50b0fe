// What the commands reach the outside world through. The process builds the
// real ones once from its environment; tests hand in doubles. Library code
// takes what it needs from here as arguments and never looks it up itself.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "http/client.hpp"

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
  // A fresh HTTP transport (one connection of its own) with these options.
  std::function<std::unique_ptr<http::Transport>(const http::Options&)> http;

  static Deps fromEnvironment();
};

}  // namespace cmd
