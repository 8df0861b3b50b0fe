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
  return d;
}

}  // namespace cmd
