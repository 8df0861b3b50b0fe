/*
 * Posts a comment on a pull request, or updates an earlier one when a sticky key is given. run
 * checks the flags first, then reads the body through commentBody, checks and fits it, and only
 * then makes requests. The pull request is the given number or the first one found for the branch.
 * With a sticky key it looks for the token's own newest comment with that key's marker and edits
 * it; otherwise it creates one. reportComment publishes the resulting address and id as step
 * outputs.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "cmd/github.hpp"
#include "githubutils/comment_body.hpp"
#include "githubutils/pull_requests.hpp"
#include "githubutils/repositories.hpp"
#include "http/client.hpp"
#include "logging/logging.hpp"
#include "util/actions.hpp"
#include "util/files.hpp"
#include "util/interrupt.hpp"
#include "util/utf8.hpp"

namespace cmd {
namespace github_commentPullRequest {
namespace {

struct Options {
  Args args;
  GitHubGroupOptions github;
  std::string repository;
  std::string branch;
  int64_t pullID = 0;
  std::string body;
  std::string bodyFile;
  std::string sticky;
};

// The body exactly as given: from --body, or from the file (or standard input)
// that --body-file names.
std::string commentBody(const Options& o) {
  auto& log = logging::InitLogger();
  if (!o.body.empty() && !o.bodyFile.empty())
    log.Fatal("Give the body either with --body or with --body-file, not both");
  if (o.bodyFile.empty()) return o.body;
  if (o.bodyFile == "-") {
    // read(2) rather than std::cin: <iostream> would construct the standard
    // streams in every run of the program, a cost at each start.
    std::string in;
    char buf[65536];
    for (;;) {
      // read may return fewer bytes than asked, so the loop appends pieces until a return of 0
      // marks the end of input. With this buffer, 70000 bytes from a redirected file arrive as
      // 65536, 4464 and then 0.
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n > 0) {
        in.append(buf, static_cast<size_t>(n));
      } else if (n == 0) {
        return in;
      } else if (errno == EINTR) {
        // A signal broke off the read before any data came. If the interrupt check does not throw,
        // the loop simply reads again.
        util::throwIfInterrupted("reading the comment body");
      } else {
        log.Fatal("Could not read the comment body from standard input");
      }
    }
  }
  auto content = util::readFile(o.bodyFile);
  if (!content) log.Fatalf("Could not read the comment body - %s", content.error());
  return *content;
}

void reportComment(const githubutils::IssueComment& c) {
  util::actions::setOutput("comment-url", c.htmlUrl);
  util::actions::setOutput("comment-id", std::to_string(c.id));
}

int run(const Options& o, Deps& deps) {
  auto& log = logging::InitLogger();
  const std::string& token = o.github->token;
  // A number alone is enough, and so is a branch alone; when both are given, the number is used
  // and the branch is not looked up.
  if (o.branch.empty() && o.pullID < 1) {
    log.Error("Please specify either a branch or pull-id");
    return 1;
  }
  if (token.empty()) {
    log.Error("No GitHub token specified");
    return 2;
  }
  if (o.repository.find('/') == std::string::npos)
    log.Fatalf("Invalid --repository '%s': expected the form owner/repo", o.repository);
  if (!o.sticky.empty() && !githubutils::ValidStickyKey(o.sticky))
    log.Fatalf("Invalid --sticky '%s': expected 1 to 64 of A-Z, a-z, 0-9, '.', '_' and '-'", o.sticky);
  std::string body = commentBody(o);
  if (!util::validUtf8(body)) log.Fatal("The comment body is not valid UTF-8");

  // The marker goes through the fitting together with the body, and fitted.text is sent as it is
  // by both the update and the create call. Without a sticky key the marker is empty.
  const std::string marker = o.sticky.empty() ? "" : githubutils::StickyMarker(o.sticky);
  auto fitted = githubutils::FitCommentBody(body, marker);
  if (fitted.charactersLeftOut > 0)
    log.Warnf("The comment body is longer than GitHub accepts (%d characters): %d characters were left out",
              githubutils::kMaxCommentCharacters, fitted.charactersLeftOut);

  auto transport = deps.http({});
  auto client = githubutils::GetGitHubClientOAuth2(*transport, deps.endpoints.githubApi, token);
  auto [owner, repo] = githubutils::GetNameAndOwnerFromRepoFullName(o.repository);

  int64_t number = o.pullID;
  if (number == 0) {
    auto pulls = githubutils::GetPullRequestsByBranch(client, owner, repo, o.branch);
    if (!pulls) {
      log.Error(pulls.error());
      return 1;
    }
    // Exit status 3 sets this case apart from a failed lookup, which gives 1, so a script can tell
    // that no pull request is open.
    if (pulls->empty()) {
      log.Errorf("No pull requests open for repo %s for branch %s", o.repository, o.branch);
      return 3;
    }
    number = pulls->front().number;
  }

  if (!o.sticky.empty()) {
    // Posting anyway would leave a duplicate behind on every flaky run.
    auto comments = githubutils::ListIssueComments(client, owner, repo, number);
    if (!comments) {
      log.Errorf("Could not list the comments of pull request %d - %s", number, comments.error());
      return 1;
    }
    // Anyone who can comment can plant the marker: only comments written by
    // the identity the token acts as are ours to edit.
    std::optional<std::optional<std::string>> login;
    const githubutils::IssueComment* newest = nullptr;
    for (const auto& c : *comments) {
      // Comments older than the current choice are skipped before the ownership check. If ids 10,
      // 30 and 20 all carry the marker and are the token's own, newest moves from 10 to 30 and 20
      // is passed over.
      if (!githubutils::HasStickyMarker(c.body, o.sticky) || (newest && c.id < newest->id)) continue;
      // The outer optional records whether the login was asked for; the inner one is the answer,
      // which may itself be empty. The request is thus made at most once, and not at all when no
      // comment carries the marker.
      if (!login) {
        auto who = githubutils::AuthenticatedLogin(client);
        if (!who) {
          log.Errorf("Could not tell which comments are this token's own - %s", who.error());
          return 1;
        }
        login = *who;
      }
      // newest points into the comments list, so that list must stay alive and unchanged until the
      // update is reported.
      if (githubutils::WrittenByUs(c, *login)) newest = &c;
    }
    if (newest) {
      auto r = githubutils::UpdateIssueComment(client, owner, repo, newest->id, fitted.text);
      if (!r.ok) {
        log.Errorf("Could not update comment %d - %s", newest->id, r.error.text);
        return 1;
      }
      githubutils::IssueComment updated = *newest;
      // The edit has already succeeded here, so a reply that cannot be decoded is no failure: the
      // listed comment's address and id are reported instead.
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

}  // namespace
}  // namespace github_commentPullRequest

void addGitHubCommentPullRequest(Command& group, Deps& deps, GitHubGroupOptions github) {
  auto [c, o] = addCommand<github_commentPullRequest::Options>(
      group,
      {"commentPullRequest",
       "Adds a comment to the open pull request for a specified repo and repository, "
       "optionally with a pull request ID"},
      deps, github_commentPullRequest::run);
  o.github = std::move(github);
  stringFlag(c.localFlags, &o.repository, "repository", 0, "",
             "Specify the repository of pull request from in the form <owner/repo>. Requires branch or pull-id to "
             "be specified");
  stringFlag(c.localFlags, &o.branch, "branch", 0, "",
             "Specify the branch of the pull request. Requires repository to be specified (required)");
  intFlag(c.localFlags, &o.pullID, "pull-id", 0, 0,
          "Specify the ID of the pull request. Requires repository to be specified");
  stringFlag(c.localFlags, &o.body, "body", 0, "", "The body of the comment for the pull request (required)");
  stringFlag(c.localFlags, &o.bodyFile, "body-file", 0, "",
             "Read the body of the comment from this file (\"-\" for standard input) instead of --body");
  stringFlag(c.localFlags, &o.sticky, "sticky", 0, "",
             "Keep one comment per key ([A-Za-z0-9._-], up to 64 characters): update the newest comment of this "
             "token's own that carries the key's hidden marker instead of adding another");
  c.required = {"body", "repository"};
  c.requiredAlternatives = {{"body", "body-file"}};
}

}  // namespace cmd
