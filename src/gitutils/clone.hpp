// Shallow clone of a GitHub repository's master branch with a token, through
// the git command-line client (libgit2 cannot clone shallow).
#pragma once

#include <string>

#include "util/result.hpp"

namespace gitutils {

struct CloneOptions {
  std::string url;          // plain https URL, no credentials
  std::string destination;  // created if absent
  std::string user;         // basic-authentication user
  std::string token;        // basic-authentication password
  std::string branch = "master";
};

// Clones `branch` at depth 1 plus every tag of the remote. The token reaches
// git only through its environment: never argv, the clone's config or a log.
// The error text has the token scrubbed out. A destination that did not
// exist before is removed again on failure.
util::Status CloneShallow(const CloneOptions& options);

}  // namespace gitutils
