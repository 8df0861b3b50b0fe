#include "cmd/handlers.hpp"
#include "cmd/settings.hpp"
#include "gitutils/clone.hpp"
#include "logging/logging.hpp"
#include "util/endpoints.hpp"

namespace cmd {

int clone(const Args&) {
  auto& log = logging::InitLogger();
  const auto& s = settings();
  std::string token = s.cloneToken.empty() ? util::env("GITHUB_TOKEN") : s.cloneToken;
  if (token.empty()) log.Fatal("Neither, -t, --token, nor GITHUB_TOKEN were set.");
  std::string repo = s.cloneRepo.empty() ? util::env("GITHUB_REPOSITORY") : s.cloneRepo;
  if (repo.empty()) log.Fatal("Neither -r, --repo, not GITHUB_REPOSITORY were set.");
  std::string dest = s.cloneOut.empty() ? "./" + repo : s.cloneOut;

  gitutils::CloneOptions opt;
  opt.url = util::githubServerUrl() + "/" + repo;
  opt.destination = dest;
  opt.user = "morvane";
  opt.token = token;
  auto st = gitutils::CloneShallow(opt);
  if (!st) log.Fatalf("Could not clone repository - %s", st.error());
  log.Infof("Successfully cloned %s from %s.", opt.branch, repo);
  return 0;
}

}  // namespace cmd
