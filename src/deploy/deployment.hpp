// The kustomize script that deploys a JIRA-keyed test environment from the
// open pull requests of a list of repositories.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace http {
class Transport;
}
#include "util/result.hpp"

namespace deploy {

// Four or more capital letters, a hyphen, three or more digits.
inline constexpr std::string_view kJiraKeyExpression = "^[A-Z]{4,}\\-[0-9]{3,}$";
inline constexpr const char* kDeploymentScript = "kustomize-generate.sh";

bool IsJiraKey(const std::string& branch);

// Looks the repositories up on GitHub (the API at apiUrl, over `http`) with the token and writes the script
// into the working directory for `branch` (already known to be a JIRA key).
// Ends the process when the script cannot be opened or written. A question
// that GitHub could not answer leaves no script and gives the error.
util::Status WriteDeploymentScript(http::Transport& http, const std::string& apiUrl, const std::string& branch,
                                   const std::vector<std::string>& repositories, const std::string& token);

}  // namespace deploy
