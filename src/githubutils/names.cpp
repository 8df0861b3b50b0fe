/*
 * Cuts a repository's full name at its first two slashes: "a/b/c" gives "a" and "b", while "a"
 * alone gives "a" and an empty text.
 */
#include "githubutils/names.hpp"

namespace githubutils {

std::pair<std::string, std::string> GetNameAndOwnerFromRepoFullName(const std::string& repoFullName) {
  size_t first = repoFullName.find('/');
  if (first == std::string::npos) return {repoFullName, ""};
  size_t second = repoFullName.find('/', first + 1);
  return {repoFullName.substr(0, first),
          repoFullName.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1)};
}

}  // namespace githubutils
