/*
 * Registers "deploy generateDeploymentCode" and runs it. The run takes the branch from the
 * interrogated environment and stops early with status 0 unless that branch passes the JIRA key
 * check. Otherwise it opens an HTTP transport, has the deploy library write the script from the
 * branch and the repository list, and publishes the script's path as a step output. The
 * registration function binds the flags to the Options object that the run reads.
 */
#include "cmd/group.hpp"
#include "deploy/deployment.hpp"
#include "environment/environment.hpp"
#include "logging/logging.hpp"
#include "util/actions.hpp"
#include "util/files.hpp"

namespace cmd {
namespace deploy_generateDeploymentCode {
namespace {

struct Options {
  Args args;
  std::vector<std::string> repoFilter;
  std::string organisation;
  std::string token;
};

int run(const Options& o, Deps& deps) {
  auto& log = logging::InitLogger();
  // The flag has a non-empty default list, so this catches a list that was explicitly emptied. It
  // comes first, before the environment is looked at.
  if (o.repoFilter.empty()) log.Fatal("No repository filter was found, will not generate a script.");

  auto env = environment::Interrogate();
  // An incomplete environment is only warned about. Whether the run goes on depends on the branch
  // name alone.
  for (const auto& warning : env.CheckForCompleteness()) log.Warn(warning);
  // A branch without a key is a normal case, such as a push to master, so it ends with status 0
  // and the workflow step does not fail. No script output is set then, and a later step has to
  // allow for that.
  if (!deploy::IsJiraKey(env.Branch)) {
    log.Warnf("Branch '%s' did not match required regex '%s'. Not creating a test environment", env.Branch,
              deploy::kJiraKeyExpression);
    return 0;
  }
  // Opened only after the branch check, so a skipped run makes no transport and no request to
  // GitHub.
  auto http = deps.http({});
  if (auto st = deploy::WriteDeploymentScript(*http, deps.endpoints.githubApi, env.Branch, o.repoFilter, o.token); !st)
    log.Fatal(st.error());
  // Reached only when the script was written without an error. The path is made absolute so that a
  // step with another working directory can still find the script.
  util::actions::setOutput("script", util::absolutePath("kustomize-generate.sh"));
  return 0;
}

}  // namespace
}  // namespace deploy_generateDeploymentCode

// The flag calls store pointers into o, which therefore has to outlive this function: the values
// are written there when the command line is parsed.
void addDeployGenerateDeploymentCode(Command& group, Deps& deps) {
  auto [c, o] = addCommand<deploy_generateDeploymentCode::Options>(
      group,
      {"generateDeploymentCode",
       "Generates a kustomize script that creates Kubernetes manifests based on the open pull requests for the "
       "specified repositories in the script.",
       "Creates a script with kustomize functions that creates Kubernetes manifests for a test environment, "
       "namespaced to a JIRA ticket number.\n\n"
       "It takes a list of GitHub repositories and scans them for open pull requests for one branch name: the "
       "branch that is checked out in the repository where this command runs. If that name resembles a JIRA "
       "ticket (format XXXX...-YYY...), it generates kustomize commands that set the Docker image tags from the "
       "Git commit hash of each repository. The commit is either the most recent commit of that branch, or the "
       "most recent commit of master, depending on whether an open pull request exists for the branch in that "
       "repository.\n\n"
       "Running the script generates app-k8s.yaml, with the manifests that deploy the application. Apply them "
       "with:\n\n"
       "    kubectl apply -f app-k8s.yaml"},
      deps, deploy_generateDeploymentCode::run);
  stringSliceFlag(c.localFlags, &o.repoFilter, "repositories", 'r',
                  {"morvane/ostrel", "morvane/ostrel2", "morvane/brindle", "morvane/brindle2", "morvane/quenby",
                   "morvane/tolvar", "morvane/vessmark", "morvane/dunfell", "morvane/orrinby", "morvane/caskwell",
                   "morvane/pelloran", "morvane/tessaly"},
                  "Specify a CSV of Repositories in owner/repo form to filter from");
  stringFlag(c.localFlags, &o.organisation, "organisation", 'o', "morvane",
             "Specify an organisation to scan repositories from");
  stringFlag(c.localFlags, &o.token, "token", 't', "",
             "GitHub token to make requests to the GitHub API. NOTE: Private repository access requires full "
             "'repo' access - not just read:org");
  // The token's default is empty, so the flag is marked as required.
  c.required = {"token"};
}

}  // namespace cmd
