#include "githubutils/pull_requests.hpp"

#include <cstdio>
#include <cstdlib>

#include "logging/logging.hpp"
#include "util/exit.hpp"

namespace githubutils {

Lookup<std::vector<PullRequest>> GetPullRequestsByBranch(Client& client, const std::string& owner,
                                                         const std::string& repo, const std::string& branch) {
  ApiResult r = call(client, "GET", repoPath(owner, repo) + "/pulls",
                     {{"state", "open"}, {"head", owner + ":" + branch}, {"base", "master"}});
  Lookup<std::vector<PullRequest>> out;
  std::string err;
  if (r.ok && !decodeList(r.body, out.value, &err)) markUndecodable(r, err);
  if (!r.ok) out.error = r.error.text;
  return out;
}

Lookup<bool> RepoHasAPullRequest(http::Transport& http, const std::string& apiUrl, const std::string& owner,
                                 const std::string& repo, const std::string& branch, const std::string& gitHubToken) {
  auto& log = logging::InitLogger();
  if (gitHubToken.empty()) {
    log.Error("No GitHub token specified");
    throw util::ExitRequest{2};
  }
  Client client = GetGitHubClientOAuth2(http, apiUrl, gitHubToken);
  auto pulls = GetPullRequestsByBranch(client, owner, repo, branch);
  if (!pulls.ok()) return {false, pulls.error};
  if (!pulls.value.empty()) {
    log.Infof("Pull request open for repo %s/%s for branch %s: %s", owner, repo, branch,
              client.secrets(pulls.value.front().url));
    return {true, {}};
  }
  log.Infof("No pull requests open for repo %s/%s for branch %s", owner, repo, branch);
  return {false, {}};
}

std::optional<IssueComment> CreateCommentInPullRequest(Client& client, const std::string& owner,
                                                       const std::string& repo, int64_t pullID,
                                                       const std::string& body) {
  auto& log = logging::InitLogger();
  ApiResult r = call(client, "POST", repoPath(owner, repo) + "/issues/" + std::to_string(pullID) + "/comments", {},
                     nlohmann::json{{"body", body}});
  IssueComment comment;
  std::string err;
  if (r.ok && !decode(r.body, comment, &err)) markUndecodable(r, err);
  if (!r.ok) {
    log.Error(r.error.text);
    return std::nullopt;
  }
  log.Infof("Successfully posted at %s", client.secrets(comment.url));
  return comment;
}

bool ListIssueComments(Client& client, const std::string& owner, const std::string& repo, int64_t number,
                       std::vector<IssueComment>& out, std::string* err) {
  // A server whose links go round in circles must not keep us here for ever.
  constexpr int kMaxPages = 1000;
  out.clear();
  ApiResult r = call(client, "GET", repoPath(owner, repo) + "/issues/" + std::to_string(number) + "/comments",
                     {{"per_page", "100"}});
  for (int page = 1;; ++page) {
    std::vector<IssueComment> comments;
    std::string reason;
    if (r.ok && !decodeList(r.body, comments, &reason)) markUndecodable(r, reason);
    if (!r.ok) {
      *err = r.error.text;
      return false;
    }
    for (auto& c : comments) out.push_back(std::move(c));
    std::string next = nextPageUrl(r.link);
    if (next.empty()) return true;
    if (page >= kMaxPages) {
      *err = r.request + ": more than " + std::to_string(kMaxPages) + " pages of comments";
      return false;
    }
    r = callUrl(client, "GET", next);
  }
}

ApiResult UpdateIssueComment(Client& client, const std::string& owner, const std::string& repo, int64_t id,
                             const std::string& body) {
  ApiResult r = call(client, "PATCH", repoPath(owner, repo) + "/issues/comments/" + std::to_string(id), {},
                     nlohmann::json{{"body", body}});
  IssueComment comment;
  std::string err;
  if (r.ok && !decode(r.body, comment, &err)) markUndecodable(r, err);
  return r;
}

ApiResult CreateDispatchEvent(Client& client, const std::string& owner, const std::string& repo,
                              const std::string& eventType) {
  return call(client, "POST", repoPath(owner, repo) + "/dispatches", {}, nlohmann::json{{"event_type", eventType}});
}

}  // namespace githubutils
