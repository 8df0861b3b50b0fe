// Repository, branch and commit queries.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "githubutils/client.hpp"
#include "githubutils/names.hpp"

namespace githubutils {

std::optional<Repository> GetRepository(Client& client, const std::string& owner, const std::string& repo);
bool RepoContainsBranch(Client& client, const std::optional<Repository>& repository, const std::string& branchname);
std::optional<Commit> GetLatestCommit(Client& client, const std::string& owner, const std::string& repo,
                                      const std::string& branch);

// GET /repos/{owner}/{repo}/contents/{path}?ref=...; path segments escaped
// one by one.
ApiResult GetContents(Client& client, const std::string& owner, const std::string& repo, const std::string& path,
                      const std::string& ref);

}  // namespace githubutils
