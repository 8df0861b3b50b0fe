// What the commands reach the outside world through. The process builds the
// real ones once from its environment; tests hand in doubles. Library code
// takes what it needs from here as arguments and never looks it up itself.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "docker/engine.hpp"
#include "http/client.hpp"
#include "util/result.hpp"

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
  // Where the Docker engine is and how to reach it (DOCKER_HOST or the docker
  // context, TLS, DOCKER_API_VERSION), read afresh for every operation as the
  // Docker client does; an error when unusable.
  std::function<util::Result<docker::EngineConfig>()> dockerConfig;

  // A fresh engine client over a transport from `http`, for one operation; a
  // fatal "Could not create Docker client instance - %s" when the settings
  // are unusable.
  docker::Engine dockerEngine();
  // dockerEngine as a factory for the docker library; refers to this Deps.
  docker::EngineFactory dockerEngines();

  static Deps fromEnvironment();
};

}  // namespace cmd
