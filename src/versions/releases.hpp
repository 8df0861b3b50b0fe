// Latest release and Python package name of a GitHub repository, over a
// client with basic authentication to the API at apiUrl, through `http`.
#pragma once

#include <string>
#include <utility>

#include "githubutils/client.hpp"

namespace versions {

// Warns about blank values but goes on with them.
githubutils::Client getGitHubClient(http::Transport& http, const std::string& apiUrl, const std::string& user,
                                    const std::string& password);

// "owner/repo[/...]" gives owner and repo; a bare name belongs to morvane.
std::pair<std::string, std::string> splitRepoName(const std::string& reponame);

// Tag name of the first listed release that is published (drafts are not
// releases; pre-releases count unless skipPrereleases), or "" when the
// repository answered 404 or has no such release. The first page is asked for
// without paging parameters; rel="next" links are followed, within apiUrl,
// only until a release qualifies. Any other failure ends the process (status 1).
std::string GetLatestGitHubRelease(http::Transport& http, const std::string& apiUrl, const std::string& reponame,
                                   const std::string& user, const std::string& password, bool skipPrereleases = false);

// tool.poetry.name from pyproject.toml of the first branch that has one;
// ends the process when there is none or it cannot be read.
std::string GetPackageNameForRepository(http::Transport& http, const std::string& apiUrl, const std::string& reponame,
                                        const std::string& user, const std::string& password);

}  // namespace versions
