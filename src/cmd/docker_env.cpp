#include "cmd/docker_env.hpp"

#include "cmd/handlers.hpp"
#include "cmd/settings.hpp"
#include "logging/logging.hpp"
#include "util/endpoints.hpp"
#include "util/actions.hpp"

namespace cmd {

std::vector<environment::EnvVariable> getEnvFileForDocker() {
  auto& log = logging::InitLogger();
  const auto& s = settings();
  environment::Environment env = environment::Interrogate();
  for (const auto& warning : env.CheckForCompleteness()) log.Warn(warning);

  std::vector<environment::EnvVariable> vars = env.ToEnvVars();
  vars.push_back(environment::GetExisting("GITHUB_TOKEN"));
  util::actions::addMask(vars.back().Value);
  // The address `vault --address` defaults to; these commands have no flag for it.
  const std::string vaultAddr = util::vaultAddress();
  if (!vaultAddr.empty() && !s.vaultToken.empty() && !s.vaultPath.empty()) {
    logging::StartGitHubGroup("Vault Environment Variables Retrieval");
    // Every value read is registered for masking as it is read.
    for (auto& v : vaultEnvVariables(vaultAddr, s.vaultToken, s.vaultPath)) vars.push_back(std::move(v));
    logging::EndGitHubGroup();
  }
  environment::WriteToFile(vars);
  environment::Report(vars);
  return vars;
}

int dockerEnv(const Args&) {
  getEnvFileForDocker();
  return 0;
}

}  // namespace cmd
