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

Lookup<bool> RepoHasAPullRequest(const std::string& owner, const std::string& repo, const std::string& branch,
                         const std::string& gitHubToken) {
  auto& log = logging::InitLogger();
  if (gitHubToken.empty()) {
    log.Error("No GitHub token specified");
    throw util::ExitRequest{2};
  }
  Client client = GetGitHubClientOAuth2(gitHubToken);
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

void CreateCommentInPullRequest(Client& client, const std::string& owner, const std::string& repo, int64_t pullID,
                                const std::string& body) {
  auto& log = logging::InitLogger();
  ApiResult r = call(client, "POST", repoPath(owner, repo) + "/issues/" + std::to_string(pullID) + "/comments", {},
                     nlohmann::json{{"body", body}});
  IssueComment comment;
  std::string err;
  if (r.ok && !decode(r.body, comment, &err)) markUndecodable(r, err);
  if (!r.ok) {
    log.Error(r.error.text);
    return;
  }
  log.Infof("Successfully posted at %s", client.secrets(comment.url));
}

ApiResult CreateDispatchEvent(Client& client, const std::string& owner, const std::string& repo,
                              const std::string& eventType) {
  return call(client, "POST", repoPath(owner, repo) + "/dispatches", {}, nlohmann::json{{"event_type", eventType}});
}

}  // namespace githubutils
