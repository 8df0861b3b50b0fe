/*
 * Fills the Environment record field by field, taking the first source that answers: explicit
 * variables, then GitHub's, then the Git repository in the working directory. Repository is
 * settled before the short name, which may be derived from it. What stays unknown is left empty,
 * or 0 for the pull request.
 */
#include <algorithm>

#include "environment/environment.hpp"
#include "githubutils/names.hpp"
#include "gitutils/gitutils.hpp"
#include "logging/logging.hpp"
#include "util/endpoints.hpp"
#include "util/strings.hpp"

namespace environment {

Environment Interrogate() {
  auto& log = logging::InitLogger();
  logging::StartGitHubGroup("Git Status Report");
  Environment e;
  // A directory without a usable repository is no error; this flag guards the Git fallbacks below,
  // which take no repository argument and so follow LoadRepo.
  const bool opened = gitutils::LoadRepo(".") != nullptr;

  e.Repository = CheckEnvVars({"REPO", "GITHUB_REPOSITORY"});
  if (e.Repository.empty() && opened) e.Repository = gitutils::RepositoryName();

  e.RepositoryShortName = CheckEnvVars({"REPO_SHORT", "REPOSITORY_SHORT_NAME"});
  if (e.RepositoryShortName.empty() && opened && !e.Repository.empty())
    e.RepositoryShortName = githubutils::GetNameAndOwnerFromRepoFullName(e.Repository).second;

  e.Branch = CheckEnvVars({"BRANCH"});
  if (e.Branch.empty()) e.Branch = BranchFromGitHub();
  // Git's answer is used only when exactly one branch matches the commit; with several, a guess
  // could publish under the wrong tag. Tags follow the same rule below.
  if (e.Branch.empty() && opened) {
    auto branches = gitutils::CurrentBranches();
    if (branches.empty())
      log.Debug("No branch environment variable was set, and the checked out commit doesn't match any branches.");
    else if (branches.size() == 1) e.Branch = branches.front();
    else
      log.Warnf(
          "No branch environment variable was set, and two branches (%s) match the given commit. As a result, "
          "branch will be unset.",
          util::join(branches, ", "));
  }

  e.Tag = CheckEnvVars({"TAG"});
  if (e.Tag.empty()) e.Tag = TagFromGitHub();
  if (e.Tag.empty() && opened) {
    auto tags = gitutils::CurrentTags();
    if (tags.empty())
      log.Debug("No tag environment variable was set, and the checked out commit doesn't match any tags.");
    else if (tags.size() == 1) e.Tag = tags.front();
    else
      log.Warnf(
          "No tag environment variable was set, and %d tags (%s) match the given commit. As a result, tag will "
          "be unset.",
          tags.size(), util::join(tags, ", "));
  }

  // Text that is not a number parses to 0 and so falls through to GitHub's reference, just like an
  // unset PRNO.
  e.PRNumber = parseInteger(util::env("PRNO"));
  if (e.PRNumber == 0) e.PRNumber = PRNoFromGitHub();

  e.Author = CheckEnvVars({"AUTHOR", "GITHUB_ACTOR"});
  if (e.Author.empty() && opened) {
    e.Author = gitutils::GetLatestAuthor();
    // Only the author read from Git loses its spaces ("Jane Doe" becomes "JaneDoe"); one given by
    // variable is kept as it is.
    e.Author.erase(std::remove(e.Author.begin(), e.Author.end(), ' '), e.Author.end());
  }

  e.CommitHash = CheckEnvVars({"COMMIT"});
  if (e.CommitHash.empty() && opened) e.CommitHash = gitutils::CurrentHash();

  // Logged before the group is closed, so that the details appear inside it.
  e.LogDetails(log);
  logging::EndGitHubGroup();
  return e;
}

}  // namespace environment
