#pragma once

#include <string>
#include <utility>

namespace githubutils {

// Splits "owner/name" at every "/" and gives the first two pieces, owner
// first; missing pieces are empty ("" gives two empty texts).
std::pair<std::string, std::string> GetNameAndOwnerFromRepoFullName(const std::string& repoFullName);

}  // namespace githubutils
