/*
 * Builds the real dependencies from the process environment: endpoint addresses, an HTTP client
 * factory and a Docker configuration reader. Docker engines are made from the last two on demand.
 */
#include "cmd/deps.hpp"

#include "logging/logging.hpp"
#include "util/endpoints.hpp"
#include "util/strings.hpp"

namespace cmd {

Endpoints Endpoints::fromEnvironment() {
  // Filled by position, so the order must follow the fields of Endpoints. All five are strings,
  // and a swap would still compile.
  return {util::githubApiUrl(), util::githubServerUrl(), util::publicPyPIUrl(), util::morvanePyPIUrl(),
          util::vaultAddress()};
}

Deps Deps::fromEnvironment() {
  Deps d;
  d.endpoints = Endpoints::fromEnvironment();
  d.http = [](const http::Options& options) { return std::make_unique<http::Client>(options); };
  d.dockerConfig = [] { return docker::configFromEnv([](const char* name) { return util::env(name); }); };
  return d;
}

docker::Engine Deps::dockerEngine() {
  auto config = dockerConfig();
  if (!config) logging::InitLogger().Fatalf("Could not create Docker client instance - %s", config.error());
  return docker::Engine(std::move(*config), http);
}

docker::EngineFactory Deps::dockerEngines() {
  // Captures this, so the Deps object must stay alive and in place as long as the factory is used.
  // Settings are read when the factory is called, not here.
  return [this] { return dockerEngine(); };
}

}  // namespace cmd
