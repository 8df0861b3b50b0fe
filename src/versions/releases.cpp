/*
 * Asks a GitHub API two things about a repository: the tag of the first listed release that
 * qualifies, and the package name that its pyproject.toml declares. Both lookups build a client
 * from the credentials, split the repository name into owner and short name, then decode each
 * answer before testing whether it succeeded. A release lookup that ends in a 404 on the first
 * page or finds nothing suitable gives an empty string. Other failures go to Fatalf, and the code
 * after those calls relies on it not returning.
 */
#include "versions/releases.hpp"

#include <algorithm>
#include <optional>

#include <toml++/toml.h>

#include <sstream>

#include "githubutils/repositories.hpp"
#include "logging/logging.hpp"

namespace versions {

// Blank credentials only cause warnings; the client is still built with them.
githubutils::Client getGitHubClient(http::Transport& http, const std::string& apiUrl, const std::string& user,
                                    const std::string& password) {
  auto& log = logging::InitLogger();
  if (user.empty()) log.Warn("Username is blank!");
  if (password.empty()) log.Warn("Password is blank!");
  return githubutils::GetGitHubClientBasic(http, apiUrl, user, password);
}

// Without a slash the owner defaults to "morvane". Anything from a second slash on is dropped: for
// "org/tool/x", a is 3 and b is 8, so the short name is the 4 characters "tool".
std::pair<std::string, std::string> splitRepoName(const std::string& reponame) {
  size_t a = reponame.find('/');
  if (a == std::string::npos) return {"morvane", reponame};
  size_t b = reponame.find('/', a + 1);
  return {reponame.substr(0, a), reponame.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1)};
}

std::string GetLatestGitHubRelease(http::Transport& http, const std::string& apiUrl, const std::string& reponame,
                                   const std::string& user, const std::string& password, bool skipPrereleases) {
  auto& log = logging::InitLogger();
  log.Info("Obtaining most recent GitHub release");
  auto client = getGitHubClient(http, apiUrl, user, password);
  auto [org, shortName] = splitRepoName(reponame);
  auto r = githubutils::call(client, "GET", githubutils::repoPath(org, shortName) + "/releases");
  // Only the first page gets this softer ending; a 404 on a later page reaches the Fatalf in the
  // loop.
  if (!r.ok && r.error.hasResponse && r.status == 404) {
    log.Errorf(
        "Could not find release information for '%s'. Either the credentials are invalid, the repository name "
        "is incorrect.",
        reponame);
    return {};
  }
  // Drafts and skipped pre-releases may fill whole pages: later pages are read
  // only while nothing qualified, and a server whose links go round in circles
  // must not keep us here for ever.
  constexpr int kMaxPages = 1000;
  // A draft never qualifies; a pre-release does when skipPrereleases is false.
  auto qualifies = [&](const githubutils::Release& rel) { return !rel.draft && !(skipPrereleases && rel.prerelease); };
  std::optional<githubutils::Release> found;
  for (int page = 1;; ++page) {
    std::vector<githubutils::Release> releases = githubutils::decodeListBody<githubutils::Release>(r);
    if (!r.ok) log.Fatalf("Could not get the most recent release - %s", r.error.text);
    // The server's order decides: the first match wins, and neither dates nor version numbers are
    // compared.
    if (auto it = std::find_if(releases.begin(), releases.end(), qualifies); it != releases.end()) {
      found = std::move(*it);
      break;
    }
    std::string next = githubutils::nextPageUrl(r.link);
    if (next.empty()) break;
    // Tested only when another page is linked, so a list that ends exactly on page 1000 still
    // completes normally.
    if (page >= kMaxPages)
      log.Fatalf("Could not get the most recent release - %s: more than %d pages of releases", r.request, kMaxPages);
    r = githubutils::callUrl(client, "GET", next);
  }
  if (!found) {
    log.Infof("No releases for '%s' were have yet been published.", reponame);
    return {};
  }
  // The log gets the tag as filtered by client.secrets, while the caller gets it unchanged.
  log.Infof("The most recent release of %s is '%s'", reponame, client.secrets(found->tagName));
  return found->tagName;
}

std::string GetPackageNameForRepository(http::Transport& http, const std::string& apiUrl, const std::string& reponame,
                                        const std::string& user, const std::string& password) {
  auto& log = logging::InitLogger();
  log.Infof("Getting package name for repository %s", reponame);
  auto client = getGitHubClient(http, apiUrl, user, password);
  auto [org, shortName] = splitRepoName(reponame);

  auto listed = githubutils::call(client, "GET", githubutils::repoPath(org, shortName) + "/branches");
  std::vector<githubutils::Branch> branches = githubutils::decodeListBody<githubutils::Branch>(listed);
  // Branches that could not be listed are not "no branches".
  if (!listed.ok) log.Fatalf("Could not list the branches of %s - %s", reponame, listed.error.text);

  // Being optional, it tells a file with no text from no file at all: an empty one still ends the
  // search and fails later on the missing key.
  std::optional<std::string> file;
  for (const auto& branch : branches) {
    auto r = githubutils::GetContents(client, org, shortName, "pyproject.toml", branch.name);
    githubutils::FileContent content = githubutils::decodeBody<githubutils::FileContent>(r);
    if (r.ok) {
      auto bytes = githubutils::fileBytes(content);
      if (!bytes) {
        // Falls through to the status check below rather than trying the next branch, since this
        // branch does have the file.
        githubutils::markUndecodable(r, "content is not valid base64: " + bytes.error());
      } else {
        file = std::move(*bytes);
        break;
      }
    }
    // Only a branch without the file sends the search on; any other failure
    // could pass over the branch that holds the right name.
    if (!(r.error.hasResponse && r.status == 404))
      log.Fatalf("Could not get the contents of pyproject.toml on branch '%s' - %s", branch.name, r.error.text);
    log.Errorf("Could not get the contents of pyproject.toml on branch '%s' - %s", branch.name, r.error.text);
  }
  if (!file) log.Fatalf("Could not find pyproject.toml on any branch of repository %s", reponame);

  toml::table doc;
  try {
    doc = toml::parse(std::string_view(*file), std::string_view("pyproject.toml"));
  } catch (const toml::parse_error& e) {
    std::ostringstream msg;
    msg << e.description() << " (line " << e.source().begin.line << ", column " << e.source().begin.column << ")";
    log.Fatalf("Could not parse pyproject.toml - %s", msg.str());
  }
  // A missing table at any level gives an empty view instead of an error, so one test covers the
  // whole path.
  auto name = doc["tool"]["poetry"]["name"];
  if (!name) log.Fatalf("pyproject.toml of repository %s has no key tool.poetry.name", reponame);
  if (!name.is_string()) log.Fatalf("Key tool.poetry.name in pyproject.toml of repository %s is not a text", reponame);
  // The dereference depends on the is_string check above, as value() is empty for another type.
  return std::string(*name.value<std::string>());
}

}  // namespace versions
