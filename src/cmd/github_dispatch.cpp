/*
 * Adds the dispatch command, which sends one repository dispatch event to GitHub. run checks the
 * repository form, creates the client and sends the event; a status of 204 is the one result it
 * accepts, and other outcomes are fatal.
 */
#include "cmd/github.hpp"
#include "githubutils/pull_requests.hpp"
#include "githubutils/repositories.hpp"
#include "http/client.hpp"
#include "logging/logging.hpp"

namespace cmd {
namespace github_dispatch {
namespace {

struct Options {
  Args args;
  GitHubGroupOptions github;
  std::string repository;
  std::string event;
};

int run(const Options& o, Deps& deps) {
  auto& log = logging::InitLogger();
  if (o.repository.find('/') == std::string::npos)
    log.Fatalf("Invalid --repository '%s': expected the form owner/repo", o.repository);
  auto [owner, repo] = githubutils::GetNameAndOwnerFromRepoFullName(o.repository);
  auto transport = deps.http({});
  auto client = githubutils::GetGitHubClientOAuth2(*transport, deps.endpoints.githubApi, o.github->token);

  logging::StartGitHubGroup("Repository Dispatch Event Creation");
  auto r = githubutils::CreateDispatchEvent(client, owner, repo, o.event);
  bool success2xx = r.status >= 200 && r.status <= 299;
  // An error that came with a 2xx status is left to the check below. A 404 error stops here, a 202
  // stops at the next check, and a 204 passes even if r.ok is false.
  if (!r.ok && !success2xx) {
    // Without any response there is no status to show.
    std::string status = r.error.hasResponse ? std::to_string(r.status) : std::string("none");
    log.Fatalf("Could not create dispatch event: %s. Status Code: %s", r.error.text, status);
  }
  // GitHub answers an accepted event with 204 and no body, so another 2xx such as 200 counts as
  // unexpected.
  if (r.status != 204) log.Fatalf("Server returned unexpected status code: %s", std::to_string(r.status));
  log.Info("Dispatch event successfully created.");
  logging::EndGitHubGroup();
  return 0;
}

}  // namespace
}  // namespace github_dispatch

void addGitHubDispatch(Command& group, Deps& deps, GitHubGroupOptions github) {
  auto [c, o] = addCommand<github_dispatch::Options>(
      group,
      {"dispatch", "Create a repository dispatch event",
       "Create a repository dispatch event, often used to trigger a build in GitHub Actions on another "
       "repository.\n\n"
       "Further reading:\n"
       "  - https://docs.github.com/en/rest/repos/repos#create-a-repository-dispatch-event\n"
       "  - https://github.blog/changelog/2020-07-06-github-actions-manual-triggers-with-workflow_dispatch/"},
      deps, github_dispatch::run);
  o.github = std::move(github);
  stringFlag(c.localFlags, &o.repository, "repository", 'r', "",
             "Repository to create the dispatch event on, in the form <owner/repo>.");
  stringFlag(c.localFlags, &o.event, "event", 'e', "", "Repository dispatch event type.");
  // The token flag is defined on the parent github group and only named here; run itself does not
  // test for an empty token.
  c.required = {"event", "repository", "token"};
}

}  // namespace cmd
