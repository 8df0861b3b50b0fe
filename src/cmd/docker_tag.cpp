#include "cmd/handlers.hpp"
#include "cmd/settings.hpp"
#include "docker/tags.hpp"
#include "logging/logging.hpp"

namespace cmd {

void tag(const Args&) {
  auto& log = logging::InitLogger();
  const auto& s = settings();
  logging::StartGitHubGroup("Docker Tag Selection");
  auto result = docker::AutoNames(s.registry, s.suffix, s.tags);
  std::string joined;
  for (size_t i = 0; i < result.names.size(); ++i) joined += (i ? ", " : "") + result.names[i];
  log.Infof("Automatically determined Docker tags are - %s", joined);
  logging::EndGitHubGroup();
}

}  // namespace cmd
