// Pull-request queries, comments and repository dispatch events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "githubutils/client.hpp"

namespace githubutils {

// Open pull requests from owner:branch into master, first page, in the
// service's order; an error when the list could not be read.
util::Result<std::vector<PullRequest>> GetPullRequestsByBranch(Client& client, const std::string& owner,
                                                               const std::string& repo, const std::string& branch);

// Ends the process with status 2 when the token is empty; an error when
// the pull requests could not be listed.
util::Result<bool> RepoHasAPullRequest(http::Transport& http, const std::string& apiUrl, const std::string& owner,
                                       const std::string& repo, const std::string& branch,
                                       const std::string& gitHubToken);

// Logs the outcome; never ends the process. The created comment, or none
// when posting failed.
std::optional<IssueComment> CreateCommentInPullRequest(Client& client, const std::string& owner,
                                                       const std::string& repo, int64_t pullID,
                                                       const std::string& body);

// Every comment of the issue or pull request, oldest first: all pages of
// 100, following the Link header. An error when any page could not be read,
// so a caller never mistakes a failure for "none".
util::Result<std::vector<IssueComment>> ListIssueComments(Client& client, const std::string& owner,
                                                          const std::string& repo, int64_t number);

// The login the token acts as (GET /user), or none when the service refuses
// to tell (401, 403 or 404), as it does for the token of an Actions run.
util::Result<std::optional<std::string>> AuthenticatedLogin(Client& client);

// Whether the comment was written by the identity the token acts as: its
// login when known, otherwise any bot (the Actions token comments as one).
bool WrittenByUs(const IssueComment& comment, const std::optional<std::string>& login);

// PATCH /repos/{owner}/{repo}/issues/comments/{id} with a new body.
ApiResult UpdateIssueComment(Client& client, const std::string& owner, const std::string& repo, int64_t id,
                             const std::string& body);

// POST /repos/{owner}/{repo}/dispatches with only "event_type".
ApiResult CreateDispatchEvent(Client& client, const std::string& owner, const std::string& repo,
                              const std::string& eventType);

}  // namespace githubutils
