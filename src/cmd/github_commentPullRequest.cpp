#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>

#include "cmd/handlers.hpp"
#include "cmd/settings.hpp"
#include "cmd/vault_files.hpp"
#include "githubutils/comment_body.hpp"
#include "githubutils/pull_requests.hpp"
#include "githubutils/repositories.hpp"
#include "logging/logging.hpp"
#include "util/actions.hpp"
#include "util/files.hpp"
#include "util/utf8.hpp"

namespace cmd {
namespace {

// The body exactly as given: from --body, or from the file (or standard input)
// that --body-file names.
std::string commentBody(const Settings& s) {
  auto& log = logging::InitLogger();
  if (!s.commentBody.empty() && !s.commentBodyFile.empty())
    log.Fatal("Give the body either with --body or with --body-file, not both");
  if (s.commentBodyFile.empty()) return s.commentBody;
  if (s.commentBodyFile == "-") {
    std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (std::cin.bad()) log.Fatal("Could not read the comment body from standard input");
    return in;
  }
  auto content = util::readFile(s.commentBodyFile);
  if (!content) log.Fatalf("Could not read the comment body - %s", content.error());
  return *content;
}

void reportComment(const githubutils::IssueComment& c) {
  util::actions::setOutput("comment-url", c.htmlUrl);
  util::actions::setOutput("comment-id", std::to_string(c.id));
}

}  // namespace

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
  if (!s.commentSticky.empty() && !githubutils::ValidStickyKey(s.commentSticky))
    log.Fatalf("Invalid --sticky '%s': expected 1 to 64 of A-Z, a-z, 0-9, '.', '_' and '-'", s.commentSticky);
  std::string body = commentBody(s);
  if (!util::validUtf8(body)) log.Fatal("The comment body is not valid UTF-8");

  const std::string marker = s.commentSticky.empty() ? "" : githubutils::StickyMarker(s.commentSticky);
  auto fitted = githubutils::FitCommentBody(body, marker);
  if (fitted.charactersLeftOut > 0)
    log.Warnf("The comment body is longer than GitHub accepts (%d characters): %d characters were left out",
              githubutils::kMaxCommentCharacters, fitted.charactersLeftOut);

  auto client = githubutils::GetGitHubClientOAuth2(s.gitHubToken);
  auto [owner, repo] = githubutils::GetNameAndOwnerFromRepoFullName(s.commentRepository);

  int64_t number = s.pullID;
  if (number == 0) {
    auto pulls = githubutils::GetPullRequestsByBranch(client, owner, repo, s.commentBranch);
    if (!pulls) {
      log.Error(pulls.error());
      return 1;
    }
    if (pulls->empty()) {
      log.Errorf("No pull requests open for repo %s for branch %s", s.commentRepository, s.commentBranch);
      return 3;
    }
    number = pulls->front().number;
  }

  if (!s.commentSticky.empty()) {
    // Posting anyway would leave a duplicate behind on every flaky run.
    auto comments = githubutils::ListIssueComments(client, owner, repo, number);
    if (!comments) {
      log.Errorf("Could not list the comments of pull request %d - %s", number, comments.error());
      return 1;
    }
    const githubutils::IssueComment* newest = nullptr;
    for (const auto& c : *comments)
      if (githubutils::HasStickyMarker(c.body, s.commentSticky) && (!newest || c.id > newest->id)) newest = &c;
    if (newest) {
      auto r = githubutils::UpdateIssueComment(client, owner, repo, newest->id, fitted.text);
      if (!r.ok) {
        log.Error(r.error.text);
        return 0;
      }
      githubutils::IssueComment updated = *newest;
      if (auto d = githubutils::decode<githubutils::IssueComment>(r.body, *newest)) updated = *d;
      log.Infof("Updated comment %d", newest->id);
      reportComment(updated);
      return 0;
    }
  }
  if (auto created = githubutils::CreateCommentInPullRequest(client, owner, repo, number, fitted.text))
    reportComment(*created);
  return 0;
}

}  // namespace cmd
