// Repository, branch and commit queries.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "githubutils/client.hpp"
#include "githubutils/names.hpp"

namespace githubutils {

// None (with warnings) for a repository that does not exist or is hidden
// (404); an error when it could not be asked.
util::Result<std::optional<Repository>> GetRepository(Client& client, const std::string& owner,
                                                      const std::string& repo);
// False for a 404; an error when it could not be asked.
util::Result<bool> RepoContainsBranch(Client& client, const std::optional<Repository>& repository,
                                      const std::string& branchname);
// None for a branch without commits or that does not exist (404, or 409 for
// an empty repository); an error when they could not be listed.
util::Result<std::optional<Commit>> GetLatestCommit(Client& client, const std::string& owner, const std::string& repo,
                                                    const std::string& branch);

// GET /repos/{owner}/{repo}/contents/{path}?ref=...; path segments escaped
// one by one.
ApiResult GetContents(Client& client, const std::string& owner, const std::string& repo, const std::string& path,
                      const std::string& ref);

}  // namespace githubutils
