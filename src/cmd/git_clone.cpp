/*
 * Adds the clone command, which makes a shallow clone of one GitHub repository. run settles token,
 * repository and destination, with flags ahead of environment variables, then passes them to
 * gitutils::CloneShallow; a missing token or repository, or a failed clone, is fatal.
 */
#include "cmd/group.hpp"
#include "gitutils/clone.hpp"
#include "logging/logging.hpp"
#include "util/strings.hpp"

namespace cmd {
namespace git_clone {
namespace {

struct Options {
  Args args;
  std::string repo;
  std::string out;
  std::string token;
};

int run(const Options& o, Deps& deps) {
  auto& log = logging::InitLogger();
  std::string token = o.token.empty() ? util::env("GITHUB_TOKEN") : o.token;
  if (token.empty()) log.Fatal("Neither, -t, --token, nor GITHUB_TOKEN were set.");
  std::string repo = o.repo.empty() ? util::env("GITHUB_REPOSITORY") : o.repo;
  if (repo.empty()) log.Fatal("Neither -r, --repo, not GITHUB_REPOSITORY were set.");
  // The default keeps the owner as a directory: owner/name lands in "./owner/name", not "./name".
  std::string dest = o.out.empty() ? "./" + repo : o.out;

  gitutils::CloneOptions opt;
  // The server part comes from deps.endpoints, and the token travels in its own field instead of
  // in the URL.
  opt.url = deps.endpoints.githubServer + "/" + repo;
  opt.destination = dest;
  opt.user = "morvane";
  opt.token = token;
  auto st = gitutils::CloneShallow(opt);
  if (!st) log.Fatalf("Could not clone repository - %s", st.error());
  log.Infof("Successfully cloned %s from %s.", opt.branch, repo);
  return 0;
}

}  // namespace
}  // namespace git_clone

void addGitClone(Command& group, Deps& deps) {
  auto [c, o] = addCommand<git_clone::Options>(
      group,
      {"clone", "Clone the repo, using the contents of the GITHUB_TOKEN and GITHUB_REPOSITORY environment variables"},
      deps, git_clone::run);
  stringFlag(c.localFlags, &o.repo, "repo", 'r', "", "Repo to clone, e.g. morvane/tessaly");
  stringFlag(c.localFlags, &o.out, "out", 'o', "", "Path to clone to repo to");
  stringFlag(c.localFlags, &o.token, "token", 't', "", "GitHub token");
}

}  // namespace cmd
