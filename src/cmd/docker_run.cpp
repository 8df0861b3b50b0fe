/*
 * Registers "docker run", which runs a command in a container on top of an image saved by an
 * earlier run, or on the requested image if there is none. The variables are gathered and written
 * first, then the starting image is chosen and pulled if needed, and last the container is started
 * with those variables. Every engine operation goes through one factory made from the
 * dependencies.
 */
#include "cmd/docker_shared.hpp"
#include "logging/logging.hpp"

namespace cmd {
namespace docker_run {
namespace {

struct Options {
  Args args;  // the image, then the command run in the container
  DockerGroup docker;
  bool clean = false;
  std::string vaultToken;
  std::string vaultPath;
};

int run(const Options& o, Deps& deps) {
  auto& log = logging::InitLogger();
  // Comes before the image check, so the environment file is written and reported even when no
  // image was given.
  auto vars = getEnvFileForDocker(o.vaultToken, o.vaultPath, deps);
  if (o.args.empty()) log.Fatal("No image was specified.");
  const std::string& image = o.args[0];
  // begin() + 1 is valid only because the empty case was handled above. With an image alone the
  // command is an empty list.
  std::vector<std::string> command(o.args.begin() + 1, o.args.end());
  // The factory refers to deps, which outlives this call, so it can be passed to each operation
  // below.
  docker::EngineFactory engines = deps.dockerEngines();

  logging::StartGitHubGroup("Docker Image Selection/Pull");
  // Stays the requested name unless a saved image is found, in which case that image's name
  // replaces it.
  std::string chosen = image;
  // With --clean the lookup is skipped and the answer is a successful false, so the error check
  // below cannot fire.
  util::Result<bool> saved = o.clean ? util::Result<bool>(false) : docker::SavedImageExists(engines, image);
  if (!saved) log.Fatalf("Could not list images - %s", saved.error());
  // Tested before the saved result, which is false here as well, so that the message about no
  // suitable image is not logged for a search that never took place.
  if (o.clean) {
    docker::PullImage(engines, image, o.docker->user, o.docker->password);
  } else if (*saved) {
    log.Info("Using found image.");
    // The saved image has a name of its own, derived from the requested one. It is not pulled, as
    // it was found among the engine's images.
    chosen = docker::SavedImageName(image);
  } else {
    log.Info("No suitable image with changes from previous run exists.");
    docker::PullImage(engines, image, o.docker->user, o.docker->password);
  }
  // Closes the group before the container starts, so the container's output is not folded into the
  // image selection.
  logging::EndGitHubGroup();

  // The result of the run becomes the result of this command.
  return docker::Run(engines, chosen, command, true, vars);
}

}  // namespace
}  // namespace docker_run

void addDockerRun(Command& group, Deps& deps, DockerGroup docker) {
  auto [c, o] = addCommand<docker_run::Options>(
      group,
      {"run",
       "Run the provided arguments against a given container, using committed changes from a previous run if "
       "available.",
       "A variant of the standard \"docker run\" command. Once the environment variables have been written to the "
       ".env file,\n\n"
       "    tarnwick docker run morvane/python-build:3.7 bash\n\n"
       "is roughly the same as\n\n"
       "    docker run --rm -it -v \"$(pwd)\":/install -v /var/run/docker.sock:/var/run/docker.sock -w /install "
       "--env-file .env morvane/python-build:3.7 bash\n\n"
       "with these additions:\n"
       "  - environment variables derived from the GitHub Actions variables, from the repository on disk and, if "
       "specified, from secrets in Vault\n"
       "  - the changes made in the container are persisted in a dedicated image at the end of each run\n"
       "  - before the next run of the same image, that image is looked for. If that image is recent (created "
       "less than an hour ago), it is used as the starting point for the next run.\n\n"
       "Like the standard \"docker run\", this command will also automatically pull the image if required, using "
       "the credentials provided.\n\n"
       "Flags for the command run in the container must follow \"--\", e.g.\n\n"
       "    ./tarnwick docker run ubuntu mdl -- -ig .\n\n"
       "See https://unix.stackexchange.com/questions/11376/what-does-double-dash-mean-also-known-as-bare-double-dash "
       "for more on this convention."},
      deps, docker_run::run);
  // Gives the run access to the group's user and password, which it needs for pulling.
  o.docker = std::move(docker);
  boolFlag(c.localFlags, &o.clean, "clean", 'c', false, "Set to true to ignore changes from recent runs.");
  addVaultEnvFlags(c, &o.vaultToken, &o.vaultPath);
}

}  // namespace cmd
