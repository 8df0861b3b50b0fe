#include <cstdio>
#include <cstdlib>

#include "cmd/handlers.hpp"
#include "cmd/settings.hpp"
#include "deploy/deployment.hpp"
#include "environment/environment.hpp"
#include "logging/logging.hpp"
#include "util/actions.hpp"
#include "util/files.hpp"

namespace cmd {

int generateDeploymentCode(const Args&) {
  auto& log = logging::InitLogger();
  const auto& s = settings();
  if (s.repoFilter.empty()) log.Fatal("No repository filter was found, will not generate a script.");

  auto env = environment::Interrogate();
  for (const auto& warning : env.CheckForCompleteness()) log.Warn(warning);
  if (!deploy::IsJiraKey(env.Branch)) {
    log.Warnf("Branch '%s' did not match required regex '%s'. Not creating a test environment", env.Branch,
              deploy::kJiraKeyExpression);
    return 0;
  }
  if (auto st = deploy::WriteDeploymentScript(env.Branch, s.repoFilter, s.deployToken); !st)
    log.Fatal(st.error());
  util::actions::setOutput("script", util::absolutePath("kustomize-generate.sh"));
  return 0;
}

}  // namespace cmd
