// The github group's own flags, which its commands read.
#pragma once

#include <memory>
#include <string>

#include "cmd/group.hpp"

namespace cmd {

// Persistent on `github`.
struct GitHubOptions {
  std::string token;
};

using GitHubGroupOptions = std::shared_ptr<const GitHubOptions>;

}  // namespace cmd
