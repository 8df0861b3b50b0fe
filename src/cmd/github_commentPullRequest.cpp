#include <cstdio>
#include <cstdlib>

#include "cmd/handlers.hpp"
#include "cmd/settings.hpp"
#include "cmd/vault_files.hpp"
#include "githubutils/pull_requests.hpp"
#include "githubutils/repositories.hpp"
#include "logging/logging.hpp"

namespace cmd {

int comment(const Args&) {
  auto& log = logging::InitLogger();
  const auto& s = settings();
  if (s.commentBranch.empty() && s.pullID < 1) {
    log.Error("Please specify either a branch or pull-id");
    return 1;
  }
  if (s.gitHubToken.empty()) {
    log.Error("No GitHub token specified");
    return 2;
  }
  if (s.commentRepository.find('/') == std::string::npos)
    log.Fatalf("Invalid --repository '%s': expected the form owner/repo", s.commentRepository);

  auto client = githubutils::GetGitHubClientOAuth2(s.gitHubToken);
  auto [owner, repo] = githubutils::GetNameAndOwnerFromRepoFullName(s.commentRepository);

  int64_t number = s.pullID;
  if (number == 0) {
    auto pulls = githubutils::GetPullRequestsByBranch(client, owner, repo, s.commentBranch);
    if (!pulls.ok()) {
      log.Error(pulls.error);
      exitWith(1);
    }
    if (pulls.value.empty()) {
      log.Errorf("No pull requests open for repo %s for branch %s", s.commentRepository, s.commentBranch);
      return 3;
    }
    number = pulls.value.front().number;
  }
  githubutils::CreateCommentInPullRequest(client, owner, repo, number, s.commentBody);
  return 0;
}

}  // namespace cmd
