/*
 * Each lookup builds a path with repoPath, sends one GET through call and turns the ApiResult into
 * a value, an empty answer or an error. What separates the last two is whether the server answered
 * with a status that means absence. Where a body is decoded, r.ok is read after that step, so a
 * change the step makes to r still counts. GetContents is the exception and hands its ApiResult to
 * the caller unjudged.
 */
#include "githubutils/repositories.hpp"

#include "http/client.hpp"
#include "logging/logging.hpp"

namespace githubutils {

namespace {

// The status counts only when a response arrived, so a failed transfer stays an error for the
// callers instead of passing for an absent repository or branch.
bool notFound(const ApiResult& r) { return !r.ok && r.error.hasResponse && r.status == 404; }

}  // namespace

util::Result<std::optional<Repository>> GetRepository(Client& client, const std::string& owner,
                                                      const std::string& repo) {
  auto& log = logging::InitLogger();
  ApiResult r = call(client, "GET", repoPath(owner, repo));
  Repository rec = decodeBody<Repository>(r);
  if (r.ok) return std::optional<Repository>(rec);
  if (!notFound(r)) return util::fail(r.error.text);
  log.Warnf("Requested repository %s/%s could not be retrieved", owner, repo);
  log.Warnf("Returned error: %s", r.error.text);
  return std::nullopt;
}

util::Result<bool> RepoContainsBranch(Client& client, const std::optional<Repository>& repository,
                                      const std::string& branchname) {
  auto& log = logging::InitLogger();
  // No repository is treated like one with an empty full name, so both cases share the path below.
  auto [owner, name] = GetNameAndOwnerFromRepoFullName(repository ? repository->fullName : std::string());
  ApiResult r = call(client, "GET", repoPath(owner, name) + "/branches/" + http::escapePathSegment(branchname));
  if (r.ok && !r.body.is_object()) markUndecodable(r, std::string("expected a JSON object, got ") + r.body.type_name());
  if (r.ok) {
    log.Debugf("Branch %s found in %s/%s", branchname, owner, name);
    return true;
  }
  // A repository record without a name cannot have the branch; nothing to ask.
  if (!notFound(r) && !(owner.empty() && name.empty())) return util::fail(r.error.text);
  log.Debugf("Branch %s does not exist for repository %s/%s", branchname, owner, name);
  return false;
}

util::Result<std::optional<Commit>> GetLatestCommit(Client& client, const std::string& owner, const std::string& repo,
                                                    const std::string& branch) {
  // GitHub accepts a branch name in the sha parameter and lists commits newest first, which is why
  // the front element is the tip of the branch.
  ApiResult r = call(client, "GET", repoPath(owner, repo) + "/commits", {{"sha", branch}});
  std::vector<Commit> commits = decodeListBody<Commit>(r);
  if (!r.ok) {
    // 409: the repository is empty.
    if (r.error.hasResponse && (r.status == 404 || r.status == 409)) return std::nullopt;
    return util::fail(r.error.text);
  }
  if (commits.empty()) return std::nullopt;
  logging::InitLogger().Debugf("Using latest commit %s as the tag reference", commits.front().sha);
  return std::optional<Commit>(commits.front());
}

ApiResult GetContents(Client& client, const std::string& owner, const std::string& repo, const std::string& path,
                      const std::string& ref) {
  std::string escaped;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    // Splitting before escaping keeps each slash a separator. For "docs/a.md" the first round
    // takes characters 0 to 3, the second starts at 5 and runs to the end. An empty path still
    // gets one round and contributes its leading slash.
    escaped += "/" + http::escapePathSegment(path.substr(start, slash == std::string::npos ? slash : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return call(client, "GET", repoPath(owner, repo) + "/contents" + escaped, {{"ref", ref}});
}

}  // namespace githubutils
