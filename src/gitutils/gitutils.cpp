/*
 * Opens a repository with libgit2 and answers questions about its checked-out commit from one
 * process-wide State. LoadRepo has to run first: it stores the handle, the resolved HEAD and the
 * references that share HEAD's hash. The branch and tag queries filter that stored list, so they
 * show the repository as it was at loading time. RepositoryName and GetLatestAuthor go back to the
 * open handle for the configuration and the commit.
 */
#include "gitutils/gitutils.hpp"

#include <git2.h>

#include <string_view>

#include "gitutils/internal.hpp"
#include "logging/logging.hpp"
#include "util/dynlib.hpp"

namespace gitutils {

namespace detail {

State& state() {
  static State s;
  return s;
}

std::string lastError() {
  // libgit2 owns this error and later calls may replace it, so the text is copied out. Callers
  // have to fetch it before they release other libgit2 objects.
  const git_error* e = GIT2(git_error_last)();
  return e && e->message ? std::string(e->message) : std::string("unknown error");
}

}  // namespace detail

using detail::lastError;
using detail::state;

void initLibGit2() {
  // libgit2 counts its initialisations, and the flag keeps repeated LoadRepo calls from raising
  // that count. The option has to be set before a repository is opened, since the ownership check
  // takes place during opening.
  static bool done = false;
  if (done) return;
  done = true;
  GIT2(git_libgit2_init)();
  // The program only reads the repository and writes one reference; nothing
  // configured in it is ever executed. CI checkouts are routinely owned by
  // another user than the one running a build container, so the ownership
  // check would only get in the way.
  GIT2(git_libgit2_opts)(GIT_OPT_SET_OWNER_VALIDATION, 0);
}

// The returned handle belongs to the shared state. The next LoadRepo frees it, so callers must
// neither free it nor keep it across another load.
git_repository* LoadRepo(const std::string& path) {
  auto& log = logging::InitLogger();
  auto& st = state();
  st.matchingRefs.clear();
  initLibGit2();

  git_repository* repo = nullptr;
  int rc = GIT2(git_repository_open_ext)(&repo, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  // The previous handle is dropped even when the new open failed. Clearing the pointer makes later
  // queries report that no repository is checked out instead of using freed memory.
  if (st.repo) GIT2(git_repository_free)(st.repo);
  st.repo = nullptr;
  if (rc != 0) {
    // libgit2 reads the configuration while opening; a repository that is
    // there but whose configuration cannot be parsed is not "no repository".
    const git_error* e = GIT2(git_error_last)();
    if (e && e->klass == GIT_ERROR_CONFIG) log.Fatalf("Could not open repository config - %s", lastError());
    log.Warnf("Could not open repository - %s", lastError());
    return nullptr;
  }
  st.repo = repo;

  git_reference* head = nullptr;
  // This also fails for a branch without commits, so a freshly initialised repository ends the
  // process here.
  if (GIT2(git_repository_head)(&head, repo) != 0) log.Fatalf("Could not find HEAD - %s", lastError());
  // git_repository_head follows a symbolic HEAD, so on a branch the name is, for instance,
  // refs/heads/main, while a detached HEAD keeps the name "HEAD". The queries below tell the two
  // states apart by that name.
  const git_oid* oid = GIT2(git_reference_target)(head);
  if (!oid) log.Fatalf("Could not find HEAD - %s", "HEAD does not name an object");
  char hex[GIT_OID_HEXSZ + 1];
  GIT2(git_oid_tostr)(hex, sizeof hex, oid);
  // Name and hash are copied into the state because the name's storage goes away with the
  // reference freed next.
  st.head = Reference{GIT2(git_reference_name)(head), hex};
  GIT2(git_reference_free)(head);

  // The common directory is used because a linked worktree keeps its branches, tags and
  // packed-refs there and not in its own Git directory.
  auto refs = matchingReferences(GIT2(git_repository_commondir)(repo), st.head->hash);
  if (!refs) {
    // Unreadable references do not undo the load: hash, author and repository name stay available,
    // and the list of matches stays empty as cleared at the start.
    log.Warnf("Could not get references from repository - %s", refs.error());
    return repo;
  }
  st.matchingRefs = std::move(*refs);
  // matchingReferences only looks below refs/, so a detached HEAD is added by hand. The prefix
  // filters of the queries pass over it.
  if (st.head->name == "HEAD") st.matchingRefs.push_back(*st.head);
  return repo;
}

namespace {

// A remote without a URL is kept with an empty list, which lets RepositoryName distinguish "no
// remotes" from "no usable URL".
struct RemoteUrls {
  std::string name;
  std::vector<std::string> urls;
};

// Remotes of the repository's own configuration in order of first mention,
// each with its URLs in configured order. Ends the process when the
// configuration cannot be read.
std::vector<RemoteUrls> configuredRemotes(git_repository* repo) {
  auto& log = logging::InitLogger();
  git_config* cfg = nullptr;
  if (GIT2(git_repository_config)(&cfg, repo) != 0) log.Fatalf("Could not open repository config - %s", lastError());
  git_config* local = nullptr;
  // Only the repository's own level is opened, so remotes from a user's or the system's
  // configuration do not count. A missing level gives an empty list rather than an error.
  int rc = GIT2(git_config_open_level)(&local, cfg, GIT_CONFIG_LEVEL_LOCAL);
  GIT2(git_config_free)(cfg);
  std::vector<RemoteUrls> remotes;
  if (rc == GIT_ENOTFOUND) return remotes;
  if (rc != 0) log.Fatalf("Could not open repository config - %s", lastError());

  git_config_iterator* it = nullptr;
  if (GIT2(git_config_iterator_new)(&it, local) != 0) {
    std::string e = lastError();
    GIT2(git_config_free)(local);
    log.Fatalf("Could not open repository config - %s", e);
  }
  git_config_entry* entry = nullptr;
  int next;
  while ((next = GIT2(git_config_next)(&entry, it)) == 0) {
    std::string_view key(entry->name);
    if (!key.starts_with("remote.")) continue;
    key.remove_prefix(7);
    // The last dot is the separator because remote names may contain dots: "remote.my.fork.url"
    // leaves "my.fork.url", which splits at 7 into "my.fork" and "url". A key such as
    // "remote.pushdefault" has no second dot and is skipped.
    size_t dot = key.rfind('.');
    if (dot == std::string_view::npos || dot == 0) continue;
    std::string_view name = key.substr(0, dot);
    std::string_view var = key.substr(dot + 1);
    RemoteUrls* r = nullptr;
    // The pointer is looked up anew for each entry, since emplace_back may move the elements.
    // Repeated sections of one remote are merged here.
    for (auto& x : remotes)
      if (x.name == name) r = &x;
    if (!r) r = &remotes.emplace_back(RemoteUrls{std::string(name), {}});
    if (var == "url" && entry->value) r->urls.emplace_back(entry->value);
  }
  // The message is taken before the two frees, which could disturb libgit2's last error.
  std::string e = next == GIT_ITEROVER ? std::string() : lastError();
  GIT2(git_config_iterator_free)(it);
  GIT2(git_config_free)(local);
  if (!e.empty()) log.Fatalf("Could not open repository config - %s", e);
  return remotes;
}

std::vector<std::string> matchingShortNames(std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& r : state().matchingRefs)
    if (std::string_view(r.name).starts_with(prefix)) out.push_back(shortName(r.name));
  return out;
}

}  // namespace

std::string RepositoryName() {
  auto& log = logging::InitLogger();
  auto& st = state();
  if (!st.repo) {
    log.Warn("No repository is currently checked out.");
    return {};
  }
  auto remotes = configuredRemotes(st.repo);
  if (remotes.empty()) log.Fatal("No remotes are configured for this repository");
  // The first URL that parses wins, whatever its remote is called. A path of "/acme/app.git" gives
  // "acme/app".
  for (const auto& r : remotes)
    for (const auto& url : r.urls)
      if (auto path = remoteUrlPath(url)) return repositoryNameFromPath(*path);
  log.Warn("None of the remote URLs of this repository could be parsed; the repository name is unknown");
  return {};
}

std::vector<std::string> CurrentBranches() {
  auto& st = state();
  if (!st.repo) {
    logging::InitLogger().Warn("No repository is currently checked out.");
    return {};
  }
  // On a branch only that branch is reported, even if others point at the same commit. With a
  // detached HEAD all local branches at the commit are listed.
  if (st.head && std::string_view(st.head->name).starts_with("refs/heads/")) return {shortName(st.head->name)};
  return matchingShortNames("refs/heads/");
}

// Matching compares the hash stored in the reference. An annotated tag's reference names the tag
// object and not the commit, so only lightweight tags show up here.
std::vector<std::string> CurrentTags() {
  if (!state().repo) {
    logging::InitLogger().Warn("No repository is currently checked out.");
    return {};
  }
  return matchingShortNames("refs/tags/");
}

std::vector<std::string> MatchingRemoteBranches() {
  std::vector<std::string> out;
  if (!state().repo) return out;
  for (auto& name : matchingShortNames("refs/remotes/")) {
    // Drops the remote's name: "origin/feature/x" is cut at 6 and gives "feature/x". The same
    // branch on two remotes appears twice.
    size_t slash = name.find('/');
    if (slash != std::string::npos) out.push_back(name.substr(slash + 1));
  }
  return out;
}

std::string GetLatestAuthor() {
  auto& log = logging::InitLogger();
  auto& st = state();
  if (!st.repo) {
    log.Warn("No repository is currently checked out.");
    return {};
  }
  git_oid oid;
  git_commit* commit = nullptr;
  // The order of the tests matters: the lookup reads oid, which is filled only once the stored
  // hash has been parsed.
  if (!st.head || GIT2(git_oid_fromstr)(&oid, st.head->hash.c_str()) != 0 ||
      GIT2(git_commit_lookup)(&commit, st.repo, &oid) != 0) {
    log.Errorf("Could not find commit that HEAD points to - %s", lastError());
    return {};
  }
  const git_signature* author = GIT2(git_commit_author)(commit);
  // The signature belongs to the commit, so the name is copied before the commit is freed.
  std::string name = author && author->name ? author->name : "";
  GIT2(git_commit_free)(commit);
  return name;
}

std::string CurrentHash() {
  auto& st = state();
  if (!st.head) {
    logging::InitLogger().Warn("HEAD is currently empty.");
    return {};
  }
  return st.head->hash;
}

}  // namespace gitutils
