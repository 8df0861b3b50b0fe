// The command tree: every command with its flags, defaults, required marks
// and help texts, declared group by group.
#include <cstdlib>
#include <memory>

#include "cmd/command.hpp"
#include "cmd/group.hpp"
#include "cmd/settings.hpp"
#include "logging/logging.hpp"

namespace cmd {

Settings& settings() {
  static Settings s;
  return s;
}

namespace {

std::unique_ptr<Command> command(std::string use, std::string shortHelp, std::string longHelp = {},
                                 Handler run = nullptr) {
  auto c = std::make_unique<Command>();
  c->use = std::move(use);
  c->shortHelp = std::move(shortHelp);
  c->longHelp = std::move(longHelp);
  c->run = std::move(run);
  return c;
}

const char* kSuffixHelp =
    "(optional) Suffix to add to the end of the Docker image. E.g If the repo is 'python' and the suffix is "
    "'-test', the resulting name will be 'python-test'";
const char* kTagHelp =
    "Tags to attach to image. If none are supplied, tags will be automatically determined based on Git status.";
const char* kVaultTokenHelp = "Vault token (for use with --vault-env)";
const char* kVaultEnvHelp =
    "Path in Vault to list of key-value pairs to turn into environment variables. (Note: storing secrets in "
    "environment variables is generally considered bad practice).";

void addDeploy(Command& root, Settings& s) {
  auto* deploy = root.add(command("deploy", "Deploy related functionality"));

  auto* gen = deploy->add(command(
      "generateDeploymentCode",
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
      "    kubectl apply -f app-k8s.yaml",
      generateDeploymentCode));
  stringSliceFlag(gen->localFlags, &s.repoFilter, "repositories", 'r',
                  {"morvane/ostrel", "morvane/ostrel2", "morvane/brindle", "morvane/brindle2", "morvane/quenby",
                   "morvane/tolvar", "morvane/vessmark", "morvane/dunfell", "morvane/orrinby", "morvane/caskwell",
                   "morvane/pelloran", "morvane/tessaly"},
                  "Specify a CSV of Repositories in owner/repo form to filter from");
  stringFlag(gen->localFlags, &s.organisation, "organisation", 'o', "morvane",
             "Specify an organisation to scan repositories from");
  stringFlag(gen->localFlags, &s.deployToken, "token", 't', "",
             "GitHub token to make requests to the GitHub API. NOTE: Private repository access requires full "
             "'repo' access - not just read:org");
  gen->required = {"token"};

  deploy->add(command("generateTeardownCode",
                      "Generates a script that deletes the namespace for the currently checked out git branch if it "
                      "matches a JIRA key.",
                      "", generateTeardownCode));
}

void addBuildFlags(Command& c, Settings& s, const char* fileHelp) {
  stringFlag(c.localFlags, &s.dockerfile, "file", 'f', "Dockerfile", fileHelp);
  stringArrayFlag(c.localFlags, &s.tags, "tag", 't', kTagHelp);
  stringArrayFlag(c.localFlags, &s.buildArgs, "build-arg", 0, "Set build-time variables");
  stringFlag(c.localFlags, &s.suffix, "suffix", 0, "", kSuffixHelp);
  boolFlag(c.localFlags, &s.ifNoPR, "if-no-pr", 0, false,
           "Denotes whether to build the Docker image if there is an existing pull request for the current branch. "
           "Requires --github-token to be set");
  boolFlag(c.localFlags, &s.buildKit, "buildkit", 0, false,
           "Build with BuildKit, as DOCKER_BUILDKIT=1 does");
}

void addDocker(Command& root, Settings& s) {
  auto* docker = root.add(command(
      "docker", "Commands related to Docker",
      "Several Docker commands are available, to provide highly repeatable use of Docker containers in builds, "
      "and highly automated building, tagging and pushing of Docker images.\n\n"
      "This is not \"rolling our own\" Docker CLI for the sake of it.\n\n"
      "The commands talk to the Docker Engine API directly, for simplicity; for examples of that API, see "
      "https://docs.docker.com/engine/api/sdk/examples/"));
  stringFlag(docker->persistentFlags, &s.registry, "registry", 'r', "",
             "Container registry (leave empty for Docker Hub, i.e. docker.io)");
  stringFlag(docker->persistentFlags, &s.dockerUser, "user", 'u', "",
             "Container registry username (only required for push commands and pull of private images)");
  stringFlag(docker->persistentFlags, &s.dockerPassword, "password", 'p', "",
             "Container registry password (only required for push commands and pull of private images)");
  stringFlag(docker->persistentFlags, &s.dockerGitHubToken, "github-token", 0, "",
             "GitHub token to run queries with (only required for the --if-no-pr flag in build commands)");

  auto* build = docker->add(command(
      "build", "Build a Dockerfile if it exists",
      "Build a Docker image, with autogenerated tags if required.\n\n"
      "Unless tags are specified, the images are tagged:\n\n"
      "    <registry>/<repo>:<commit>\n"
      "    <registry>/<repo>:<autoref>\n\n"
      "where autoref is:\n"
      "  - The release name, for builds of a release\n"
      "  - 'pullN', for pull request N\n"
      "  - 'development', for the HEAD of the development or develop branch\n"
      "  - 'latest', for the HEAD of master\n"
      "  - The author name, for anything else\n\n"
      "Registry is passed as a command line rule. The business logic is:\n"
      "  - Leave the registry blank for Docker Hub. This should include everything that will not be deployed on "
      "AppEngine.\n"
      "  - Give the Google Container Registry address (e.g. eu.gcr.io/<project>) for anything deployed to "
      "AppEngine.\n\n"
      "Usage:\n"
      "  --build-arg foo=bar --build-arg abc=def\n"
      "  -t tag1 -t tag2",
      cmd::build));
  addBuildFlags(*build, s, "Dockerfile to build");

  auto* buildPush = docker->add(command(
      "buildPush", "Build a Dockerfile if it exists, and push each tag. ",
      "Build a docker image, and push to the appropriate registry on successful build. This is useful for "
      "chaining build and push operations together.\n\n"
      "Any tags automatically generated using the build command will be automatically included for pushing to "
      "the registry.\n\n"
      "This takes the same arguments as ./tarnwick docker build",
      cmd::buildPush));
  addBuildFlags(*buildPush, s, "Dockerfile to buildPush");

  auto* env = docker->add(
      command("env", "Shows the environment variables that will passed to a Docker container.", "", dockerEnv));
  defaultFromEnvironment(stringFlag(env->localFlags, &s.vaultToken, "vault-token", 0, "", kVaultTokenHelp),
                         "VAULT_TOKEN");
  stringFlag(env->localFlags, &s.vaultPath, "vault-env", 0, "", kVaultEnvHelp);

  auto* push = docker->add(command("push", "Push a Docker image to the given registry.", "", cmd::push));
  stringFlag(push->localFlags, &s.suffix, "suffix", 0, "", kSuffixHelp);
  boolFlag(push->localFlags, &s.ifNoPR, "if-no-pr", 0, false,
           "Denotes whether to push the Docker image if there is an existing pull request for the current branch. "
           "Requires --github-token to be set");

  auto* run = docker->add(command(
      "run",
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
      "for more on this convention.",
      cmd::run));
  boolFlag(run->localFlags, &s.clean, "clean", 'c', false, "Set to true to ignore changes from recent runs.");
  defaultFromEnvironment(stringFlag(run->localFlags, &s.vaultToken, "vault-token", 0, "", kVaultTokenHelp),
                         "VAULT_TOKEN");
  stringFlag(run->localFlags, &s.vaultPath, "vault-env", 0, "", kVaultEnvHelp);

  auto* tag = docker->add(command("tag",
                                  "Show tags that would be automatically assigned to a Docker build of the currently "
                                  "checked out commit of the repository in the current working directory.",
                                  "", cmd::tag));
  stringFlag(tag->localFlags, &s.suffix, "suffix", 0, "", kSuffixHelp);
  stringArrayFlag(tag->localFlags, &s.tags, "tag", 't', kTagHelp);
}

void addDocs(Command& root) {
  auto* docs = root.add(command("docs", "Commands related to documentation generation"));
  docs->hidden = true;
  docs->add(command("generateMarkdown", "Generates Markdown documentation for the commands used by this tool", "",
                    generateMarkdown));
}

}  // namespace

std::unique_ptr<Command> newGroup(std::string use, std::string shortHelp, std::string longHelp) {
  return command(std::move(use), std::move(shortHelp), std::move(longHelp));
}

std::unique_ptr<Command> buildTree(Deps& deps) {
  Settings& s = settings();
  auto root = command("tarnwick", "A collection of tools used for Continuous Integration purposes within Morvane.");
  addDeploy(*root, s);
  addDocker(*root, s);
  addDocs(*root);
  addGitGroup(*root, deps);
  addGitHubGroup(*root, deps);
  addPyPIGroup(*root, deps);
  addVaultGroup(*root, deps);
  auto help = command("help [command]", "Help about any command",
                      "Help provides help for any command in the application.\n"
                      "Simply type tarnwick help [path to command] for full details.");
  help->isHelpCommand = true;
  root->add(std::move(help));
  return root;
}

}  // namespace cmd
