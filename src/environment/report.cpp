/*
 * Prints the variables meant for the container inside one log group, replacing a value with a
 * placeholder when the name marks it as sensitive, so that an empty secret still shows as empty.
 */
#include "environment/environment.hpp"
#include "logging/logging.hpp"

namespace environment {

void Report(const std::vector<EnvVariable>& vars) {
  auto& log = logging::InitLogger();
  logging::StartGitHubGroup("Docker Environment Variables Report");
  if (vars.empty()) {
    log.Info("No environment variables will be passed to the Docker container");
  } else {
    log.Info("Environment variables to be passed to the Docker container:");
    for (const auto& v : vars)
      writeEnvDetail(log, v.Key, v.IsSensitive() && !v.Value.empty() ? std::string_view("(redacted)") : v.Value);
  }
  logging::EndGitHubGroup();
}

}  // namespace environment
