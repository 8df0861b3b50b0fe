/*
 * Adds the tag command to the docker group: it works out the image names a build would get, logs
 * them and hands them to later workflow steps, without building or pushing. The group's registry
 * and the command's own suffix and tags go into docker::AutoNames, and run only formats the names
 * that come back.
 */
#include "cmd/docker_shared.hpp"
#include "docker/tags.hpp"
#include "logging/logging.hpp"
#include "util/actions.hpp"

namespace cmd {
namespace docker_tag {
namespace {

struct Options {
  Args args;
  DockerGroup docker;
  std::string suffix;
  std::vector<std::string> tags;
};

int run(const Options& o, Deps&) {
  auto& log = logging::InitLogger();
  logging::StartGitHubGroup("Docker Tag Selection");
  auto result = docker::AutoNames(o.docker->registry, o.suffix, o.tags);
  std::string joined;
  for (size_t i = 0; i < result.names.size(); ++i) joined += (i ? ", " : "") + result.names[i];
  log.Infof("Automatically determined Docker tags are - %s", joined);
  logging::EndGitHubGroup();
  std::string lines;
  // The step output holds one name per line with no trailing newline, so names a and b end up on
  // two lines here, while the log line above shows them as "a, b". No names give an empty output.
  for (size_t i = 0; i < result.names.size(); ++i) lines += (i ? "\n" : "") + result.names[i];
  util::actions::setOutput("tags", lines);
  return 0;
}

}  // namespace
}  // namespace docker_tag

void addDockerTag(Command& group, Deps& deps, DockerGroup docker) {
  auto [c, o] =
      addCommand<docker_tag::Options>(group,
                                      {"tag",
                                       "Show tags that would be automatically assigned to a Docker build of the "
                                       "currently checked out commit of the repository in the current working "
                                       "directory."},
                                      deps, docker_tag::run);
  o.docker = std::move(docker);
  stringFlag(c.localFlags, &o.suffix, "suffix", 0, "", kSuffixHelp);
  stringArrayFlag(c.localFlags, &o.tags, "tag", 't', kTagHelp);
}

}  // namespace cmd
