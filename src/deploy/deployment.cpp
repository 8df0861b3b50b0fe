/*
 * Turns a list of GitHub repositories and a JIRA-keyed branch into a bash script that sets
 * kustomize image tags. WriteDeploymentScript works in two passes: it first looks up the
 * repositories and keeps the usable ones, then picks a ref, a commit and the images for each of
 * those. Lines gather in a Script object and reach the disk only when it is closed at the end.
 * Text that varies is quoted or checked against a strict pattern before it enters the script.
 * Entries that are merely unusable are skipped, while a question GitHub fails to answer ends the
 * run with an error.
 */
#include "deploy/deployment.hpp"

#include <re2/re2.h>

#include "githubutils/pull_requests.hpp"
#include "githubutils/repositories.hpp"
#include "logging/format.hpp"
#include "logging/logging.hpp"
#include "util/files.hpp"
#include "util/strings.hpp"

namespace deploy {
namespace {

// A repository that passed the checks of the first pass. The record serves the branch check, and
// owner and shortName address the later API calls.
struct Found {
  githubutils::Repository record;
  std::string fullName;
  std::string owner;
  std::string shortName;
};

// Collects the script and writes it whole, replacing the file at the end; a
// failure ends the process, since a half-written script would deploy the
// wrong images.
class Script {
 public:
  // Opening here makes an unwritable directory fail before the per-repository queries start. Mode
  // 0755 makes the script executable.
  Script() : file_(kDeploymentScript, 0755) {
    if (auto st = file_.open(); !st) fail(st.error());
  }
  void line(const std::string& text) {
    text_ += text;
    text_ += '\n';
  }
  void close() {
    // The commit happens only after a successful write, and either failure ends the process
    // through fail.
    auto st = file_.write(text_);
    if (st) st = file_.commit();
    if (!st) fail(st.error());
  }

 private:
  [[noreturn]] static void fail(const std::string& err) { logging::InitLogger().Fatal(err); }
  util::AtomicFile file_;
  std::string text_;
};

// Single-quoted for bash: nothing inside is expanded.
std::string shellQuote(std::string_view s) {
  // Bash has no escape inside single quotes, so a quote in the text closes the string, adds an
  // escaped quote and opens it again: a'b becomes 'a'\''b'.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// What GitHub sends goes into a script that CI runs: only plain names and
// full commit SHAs are taken.
bool plainName(const std::string& name) {
  // FullMatch has to cover the whole name, so one space or slash rejects it, and so does an empty
  // name because of the +.
  static const RE2 re("[A-Za-z0-9._-]+");
  return RE2::FullMatch(name, re);
}

bool fullSha(const std::string& sha) {
  static const RE2 re("[0-9a-fA-F]{40}");
  return RE2::FullMatch(sha, re);
}

std::string fullNames(const std::vector<Found>& found) {
  std::vector<std::string> names;
  for (const auto& f : found) names.push_back(f.fullName);
  return util::join(names, ", ");
}

// Whether `path` exists at `ref`: true, false for a 404, an error otherwise.
util::Result<bool> hasFile(githubutils::Client& client, const Found& repo, const std::string& path,
                           const std::string& ref) {
  auto& log = logging::InitLogger();
  auto r = githubutils::GetContents(client, repo.owner, repo.shortName, path, ref);
  if (r.ok) {
    log.Debugf("%s found", path);
    return true;
  }
  // Only an answered 404 means the file is absent. A 500 or a lost connection becomes an error,
  // since taking it for "no file" would silently drop an image.
  if (r.error.hasResponse && r.status == 404) {
    log.Debugf("No %s found", path);
    return false;
  }
  return util::fail(r.error.text);
}

}  // namespace

bool IsJiraKey(const std::string& branch) {
  // ABCD-123 matches; ABC-123 has too few letters, and ABCD-12 too few digits.
  static const RE2 re{std::string(kJiraKeyExpression)};
  return RE2::FullMatch(branch, re);
}

util::Status WriteDeploymentScript(http::Transport& http, const std::string& apiUrl, const std::string& branch,
                                   const std::vector<std::string>& repositories, const std::string& token) {
  auto& log = logging::InitLogger();
  auto client = githubutils::GetGitHubClientOAuth2(http, apiUrl, token);
  // A script built on a question that got no answer would deploy the wrong
  // images: none is left (not even an earlier run's), and the run fails.
  auto fail = [&](const std::string& what, const std::string& error) {
    ::unlink(kDeploymentScript);
    return util::fail(what + " - " + error);
  };

  std::vector<Found> found;
  for (const auto& entry : repositories) {
    if (entry.find('/') == std::string::npos) {
      log.Warnf("Repository '%s' is not of the form owner/repo; skipping it", entry);
      continue;
    }
    auto [owner, name] = githubutils::GetNameAndOwnerFromRepoFullName(entry);
    auto lookup = githubutils::GetRepository(client, owner, name);
    if (!lookup) return fail("Could not look up repository " + entry, lookup.error());
    const auto& repo = *lookup;
    // The lookup worked but gave no record, so the entry is dropped without ending the run.
    if (!repo) continue;
    Found f;
    f.record = *repo;
    f.fullName = repo->fullName;
    // The owner's login and the short name as GitHub spells them.
    auto [login, shortName] = githubutils::GetNameAndOwnerFromRepoFullName(repo->fullName);
    f.owner = login.empty() ? owner : login;
    f.shortName = shortName.empty() ? name : shortName;
    if (!plainName(f.shortName)) {
      log.Errorf("Repository %s: GitHub gave the name %s, which is not a plain name ([A-Za-z0-9._-]+); skipping it",
                 entry, util::goQuote(f.shortName));
      continue;
    }
    found.push_back(std::move(f));
  }

  log.Infof("Creating %s file and writing script to it", kDeploymentScript);
  Script script;
  script.line("#!/bin/bash");
  // The key is lowered because it also becomes the namespace, and Kubernetes allows no capitals
  // there: ABCD-123 is stored as 'abcd-123'.
  script.line("JIRA_KEY=" + shellQuote(util::lower(branch)));
  script.line("kustomize edit add configmap deploy-config --from-literal JIRA_KEY=\"$JIRA_KEY\"");

  log.Infof("Will search the following repositories for PRs with branch %s - %s", branch, fullNames(found));
  for (const auto& repo : found) {
    log.Debugf("Checking repository %s", repo.fullName);
    // The branch replaces this only when it exists and also has an open pull request; a branch
    // without one still deploys master.
    std::string ref = "master";
    auto hasBranch = githubutils::RepoContainsBranch(client, repo.record, branch);
    if (!hasBranch) return fail("Could not check for branch " + branch + " of " + repo.fullName, hasBranch.error());
    if (*hasBranch) {
      auto pulls = githubutils::GetPullRequestsByBranch(client, repo.owner, repo.shortName, branch);
      if (!pulls) return fail("Could not check for an open pull request of " + repo.fullName, pulls.error());
      if (!pulls->empty()) {
        ref = branch;
        log.Infof("%-20v : Branch Exists ✓  PR Exists ✓  ⮕  Using %s branch", repo.fullName, ref);
      } else {
        log.Infof("%-20v : Branch Exists ✓  PR Exists ✗  ⮕  Using %s branch", repo.fullName, ref);
      }
    } else {
      log.Infof("%-20v : Branch Exists ✗  PR Exists ✗  ⮕  Using %s branch", repo.fullName, ref);
    }

    auto commit = githubutils::GetLatestCommit(client, repo.owner, repo.shortName, ref);
    if (!commit) return fail("Could not get the latest commit of " + repo.fullName + " on " + ref, commit.error());
    std::string sha = *commit ? (*commit)->sha : std::string();
    log.Debugf("Commit hash: %s", sha);
    // No commit at all still gives image lines, with an empty tag.
    if (!sha.empty() && !fullSha(sha)) {
      log.Errorf(
          "GitHub gave %s as the latest commit of %s at %s, which is not a 40-digit SHA; skipping the repository",
          util::goQuote(sha), repo.fullName, ref);
      continue;
    }
    auto imageLine = [&](const std::string& suffix) {
      // The form name=:tag changes the tag and keeps the image name. For the short name api, the
      // suffix -docs and a commit SHA, the quoted argument ends in api-docs=: followed by that
      // SHA.
      script.line("kustomize edit set image " + shellQuote("morvane/" + repo.shortName + suffix + "=:" + sha));
    };
    // Each path is checked on its own, so a repository can add both images, one of them or none.
    static const std::pair<const char*, const char*> images[] = {{"Dockerfile", ""}, {"docs/Dockerfile", "-docs"}};
    for (const auto& [path, suffix] : images) {
      auto file = hasFile(client, repo, path, ref);
      if (!file) return fail("Could not check for " + std::string(path) + " in " + repo.fullName, file.error());
      if (*file) imageLine(suffix);
    }
    // These extra images are added by repository name alone, whether or not a Dockerfile was found
    // above.
    if (repo.shortName == "wendrel") {
      log.Debug("Using wendrel-python and wendrel-app");
      imageLine("-python");
      imageLine("-app");
    }
    if (repo.shortName == "tolvar") {
      log.Debug("Using tolvar-gpu");
      imageLine("-gpu");
    }
  }
  script.line("kustomize edit set namespace $JIRA_KEY");
  script.line("kustomize build . -o app-k8s.yaml");
  // The text is written only here, so an early return above has put none of it on disk.
  script.close();
  return {};
}

}  // namespace deploy
