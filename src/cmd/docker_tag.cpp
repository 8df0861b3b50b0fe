#include "cmd/handlers.hpp"
#include "cmd/settings.hpp"
#include "docker/tags.hpp"
#include "logging/logging.hpp"
#include "util/actions.hpp"

namespace cmd {

int tag(const Args&) {
  auto& log = logging::InitLogger();
  const auto& s = settings();
  logging::StartGitHubGroup("Docker Tag Selection");
  auto result = docker::AutoNames(s.registry, s.suffix, s.tags);
  std::string joined;
  for (size_t i = 0; i < result.names.size(); ++i) joined += (i ? ", " : "") + result.names[i];
  log.Infof("Automatically determined Docker tags are - %s", joined);
  logging::EndGitHubGroup();
  std::string lines;
  for (size_t i = 0; i < result.names.size(); ++i) lines += (i ? "\n" : "") + result.names[i];
  util::actions::setOutput("tags", lines);
  return 0;
}

}  // namespace cmd
