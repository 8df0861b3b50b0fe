#include "cmd/deps.hpp"

#include "util/endpoints.hpp"

namespace cmd {

Endpoints Endpoints::fromEnvironment() {
  return {util::githubApiUrl(), util::githubServerUrl(), util::publicPyPIUrl(), util::morvanePyPIUrl(),
          util::vaultAddress()};
}

Deps Deps::fromEnvironment() {
  Deps d;
  d.endpoints = Endpoints::fromEnvironment();
  d.http = [](const http::Options& options) { return std::make_unique<http::Client>(options); };
  return d;
}

}  // namespace cmd
