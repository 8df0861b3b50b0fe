/*
 * Attaches a detached HEAD to a local branch when exactly one remote branch matches the
 * checked-out commit. The commit comes from the state read after LoadRepo(), the local branch is
 * created or moved to that commit, and HEAD is then pointed at it. If HEAD is already on a branch,
 * or if no remote branch or several of them match, it logs the reason and leaves the repository as
 * it is.
 */
#include <git2.h>

#include "gitutils/gitutils.hpp"
#include "gitutils/internal.hpp"
#include "logging/logging.hpp"
#include "util/dynlib.hpp"
#include "util/strings.hpp"

namespace gitutils {

using detail::lastError;
using detail::state;

namespace {

bool refExists(git_repository* repo, const std::string& name) {
  git_reference* ref = nullptr;
  if (GIT2(git_reference_lookup)(&ref, repo, name.c_str()) != 0) return false;
  GIT2(git_reference_free)(ref);
  return true;
}

// Points refs/heads/<branch> at `oid`, replacing what it named before.
int writeBranch(git_repository* repo, const std::string& refName, const git_oid* oid) {
  git_reference* ref = nullptr;
  int rc = GIT2(git_reference_create)(&ref, repo, refName.c_str(), oid, 1, "tarnwick: resolve detached HEAD");
  // Frees only the handle in memory; the reference itself stays in the repository.
  if (rc == 0) GIT2(git_reference_free)(ref);
  return rc;
}

}  // namespace

void ResolveDetachedHead(const std::string& expected) {
  auto& log = logging::InitLogger();
  logging::StartGitHubGroup("Git Detached Head Resolution");
  git_repository* repo = LoadRepo(".");
  auto& st = state();
  // The code below dereferences st.head, so it depends on Fatal not returning.
  if (!repo || !st.head)
    log.Fatal("There is no Git repository in the working directory, so there is no detached HEAD to resolve");

  const Reference head = *st.head;
  if (std::string_view(head.name).starts_with("refs/heads/")) {
    std::string branch = shortName(head.name);
    log.Infof("Already on branch '%s'. Nothing to do.", branch);
    // A mismatch is only a warning here, because nothing gets changed; in the detached case below
    // it is fatal.
    if (!expected.empty() && expected != branch)
      log.Warnf("The current branch does not match the branch '%s' that GitHub expected", expected);
    logging::EndGitHubGroup();
    return;
  }

  std::vector<std::string> remotes = MatchingRemoteBranches();
  if (remotes.empty()) {
    log.Infof(
        "Could not find a matching remote branch for the currently checked-out commit (%s). Cannot resolve "
        "anything.",
        head.hash);
    logging::EndGitHubGroup();
    return;
  }
  // With two branches on the same commit there is no single answer, and `expected` is not used to
  // choose between them. HEAD stays detached and the function returns normally.
  if (remotes.size() > 1) {
    log.Infof("There are %d remote branches (%s) matching the current commit. Aborting.", remotes.size(),
              util::join(remotes, ", "));
    logging::EndGitHubGroup();
    return;
  }

  const std::string branch = remotes.front();
  if (!expected.empty() && expected != branch)
    log.Fatalf("The detected branch ('%s') does not match the branch that GitHub expected (%s)'", branch, expected);
  if (GIT2(git_repository_is_bare)(repo))
    log.Fatalf("Could not get work tree for repository - %s", "worktree not available in a bare repository");

  git_oid oid;
  if (GIT2(git_oid_fromstr)(&oid, head.hash.c_str()) != 0)
    log.Fatalf("Could not check out branch '%s' - %s", branch, lastError());
  const std::string refName = "refs/heads/" + branch;
  writeBranch(repo, refName, &oid);  // a failure shows in the checkout below

  // Only HEAD moves: the branch names the checked-out commit, so the index
  // and the working tree already match it and are left alone.
  if (!refExists(repo, refName)) {
    if (writeBranch(repo, refName, &oid) != 0 || !refExists(repo, refName))
      log.Fatalf("Could not check out branch '%s' - %s", branch, lastError());
  }
  // Given a name under refs/heads/, libgit2 makes HEAD a symbolic reference to the branch, which
  // is what ends the detached state.
  if (GIT2(git_repository_set_head)(repo, refName.c_str()) != 0)
    log.Fatalf("Could not check out branch '%s' - %s", branch, lastError());
  log.Infof("Checked out branch '%s'", branch);
  logging::EndGitHubGroup();
}

}  // namespace gitutils
