/*
 * Looks up pull requests, lists, creates and edits comments, and sends dispatch events through the
 * REST client. Functions that decode a body test r.ok afterwards, because decoding clears it when
 * the shape is wrong; one test then covers transport, status and decoding failures. To recognise
 * its own comments, a caller can pass the result of AuthenticatedLogin to WrittenByUs together
 * with each comment from ListIssueComments.
 */
#include "githubutils/pull_requests.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "logging/logging.hpp"
#include "util/exit.hpp"

namespace githubutils {

util::Result<std::vector<PullRequest>> GetPullRequestsByBranch(Client& client, const std::string& owner,
                                                               const std::string& repo, const std::string& branch) {
  ApiResult r = call(client, "GET", repoPath(owner, repo) + "/pulls",
                     {{"state", "open"}, {"head", owner + ":" + branch}, {"base", "master"}});
  auto pulls = decodeListBody<PullRequest>(r);
  if (!r.ok) return util::fail(r.error.text);
  return pulls;
}

util::Result<bool> RepoHasAPullRequest(http::Transport& http, const std::string& apiUrl, const std::string& owner,
                                       const std::string& repo, const std::string& branch,
                                       const std::string& gitHubToken) {
  auto& log = logging::InitLogger();
  if (gitHubToken.empty()) {
    log.Error("No GitHub token specified");
    // Thrown before a client exists, so no request is sent without a token. Code further up has to
    // turn the exception into the exit status.
    throw util::ExitRequest{2};
  }
  Client client = GetGitHubClientOAuth2(http, apiUrl, gitHubToken);
  auto pulls = GetPullRequestsByBranch(client, owner, repo, branch);
  if (!pulls) return util::errorOf(pulls);
  if (!pulls->empty()) {
    log.Infof("Pull request open for repo %s/%s for branch %s: %s", owner, repo, branch,
              client.secrets(pulls->front().url));
    return true;
  }
  log.Infof("No pull requests open for repo %s/%s for branch %s", owner, repo, branch);
  return false;
}

std::optional<IssueComment> CreateCommentInPullRequest(Client& client, const std::string& owner,
                                                       const std::string& repo, int64_t pullID,
                                                       const std::string& body) {
  auto& log = logging::InitLogger();
  // GitHub treats a pull request as an issue with the same number, so its conversation comments
  // are posted under "/issues/".
  ApiResult r = call(client, "POST", repoPath(owner, repo) + "/issues/" + std::to_string(pullID) + "/comments", {},
                     nlohmann::json{{"body", body}});
  IssueComment comment = decodeBody<IssueComment>(r);
  // This also covers a success status with an undecodable body. The comment may then already
  // exist, so posting again could duplicate it.
  if (!r.ok) {
    log.Error(r.error.text);
    return std::nullopt;
  }
  log.Infof("Successfully posted at %s", client.secrets(comment.url));
  return comment;
}

util::Result<std::vector<IssueComment>> ListIssueComments(Client& client, const std::string& owner,
                                                          const std::string& repo, int64_t number) {
  // A server whose links go round in circles must not keep us here for ever.
  constexpr int kMaxPages = 1000;
  std::vector<IssueComment> out;
  ApiResult r = call(client, "GET", repoPath(owner, repo) + "/issues/" + std::to_string(number) + "/comments",
                     {{"per_page", "100"}});
  for (int page = 1;; ++page) {
    std::vector<IssueComment> comments = decodeListBody<IssueComment>(r);
    // One failed page discards the pages already collected, so a partial list is not returned.
    if (!r.ok) return util::fail(r.error.text);
    for (auto& c : comments) out.push_back(std::move(c));
    std::string next = nextPageUrl(r.link);
    if (next.empty()) return out;
    // Tested only once a further page is known to exist: exactly 1000 pages succeed, and a link to
    // page 1001 fails.
    if (page >= kMaxPages)
      return util::fail(r.request + ": more than " + std::to_string(kMaxPages) + " pages of comments");
    r = callUrl(client, "GET", next);
  }
}

util::Result<std::optional<std::string>> AuthenticatedLogin(Client& client) {
  ApiResult r = call(client, "GET", "/user");
  // A refusal becomes an empty optional, while a 500 or a lost connection becomes an error below.
  // hasResponse keeps a transport failure from passing as a refusal.
  if (!r.ok && r.error.hasResponse && (r.status == 401 || r.status == 403 || r.status == 404))
    return std::optional<std::string>();
  User user = decodeBody<User>(r);
  if (!r.ok) return util::fail(r.error.text);
  // field accepts a missing or null login as empty. Passed on, it would match no comment in
  // WrittenByUs.
  if (user.login.empty()) return util::fail(r.request + ": the answer names no login");
  return std::optional<std::string>(user.login);
}

bool WrittenByUs(const IssueComment& comment, const std::optional<std::string>& login) {
  if (!login) return comment.userType == "Bot";
  // Logins are case-insensitive.
  return !comment.userLogin.empty() && comment.userLogin.size() == login->size() &&
         std::equal(login->begin(), login->end(), comment.userLogin.begin(), [](char a, char b) {
           // tolower is undefined for negative values other than EOF, which a plain char can hold,
           // hence the casts.
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

ApiResult UpdateIssueComment(Client& client, const std::string& owner, const std::string& repo, int64_t id,
                             const std::string& body) {
  // The id is the comment's own, from IssueComment, not the number of the pull request.
  ApiResult r = call(client, "PATCH", repoPath(owner, repo) + "/issues/comments/" + std::to_string(id), {},
                     nlohmann::json{{"body", body}});
  (void)decodeBody<IssueComment>(r);  // only its shape is checked
  return r;
}

ApiResult CreateDispatchEvent(Client& client, const std::string& owner, const std::string& repo,
                              const std::string& eventType) {
  // GitHub answers an accepted dispatch with 204 and no body, so the result is returned undecoded;
  // decoding null as a record would turn success into failure.
  return call(client, "POST", repoPath(owner, repo) + "/dispatches", {}, nlohmann::json{{"event_type", eventType}});
}

}  // namespace githubutils
