#include "cmd/handlers.hpp"
#include "cmd/settings.hpp"
#include "githubutils/pull_requests.hpp"
#include "githubutils/repositories.hpp"
#include "logging/logging.hpp"

namespace cmd {

int dispatch(const Args&) {
  auto& log = logging::InitLogger();
  const auto& s = settings();
  if (s.dispatchRepository.find('/') == std::string::npos)
    log.Fatalf("Invalid --repository '%s': expected the form owner/repo", s.dispatchRepository);
  auto [owner, repo] = githubutils::GetNameAndOwnerFromRepoFullName(s.dispatchRepository);
  auto client = githubutils::GetGitHubClientOAuth2(s.gitHubToken);

  logging::StartGitHubGroup("Repository Dispatch Event Creation");
  auto r = githubutils::CreateDispatchEvent(client, owner, repo, s.dispatchEvent);
  bool success2xx = r.status >= 200 && r.status <= 299;
  if (!r.ok && !success2xx) {
    // Without any response there is no status to show.
    std::string status = r.error.hasResponse ? std::to_string(r.status) : std::string("none");
    log.Fatalf("Could not create dispatch event: %s. Status Code: %s", r.error.text, status);
  }
  if (r.status != 204) log.Fatalf("Server returned unexpected status code: %s", std::to_string(r.status));
  log.Info("Dispatch event successfully created.");
  logging::EndGitHubGroup();
  return 0;
}

}  // namespace cmd
