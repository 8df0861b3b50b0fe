// The command tree: every command with its flags, defaults, required marks
// and help texts, declared group by group.
#include <cstdlib>
#include <memory>

#include "cmd/command.hpp"
#include "cmd/group.hpp"
#include "cmd/settings.hpp"
#include "logging/logging.hpp"
#include "util/endpoints.hpp"

namespace cmd {

Settings& settings() {
  static Settings s;
  return s;
}

namespace {

std::unique_ptr<cli::Command> command(std::string use, std::string shortHelp, std::string longHelp = {},
                                      cli::Handler run = nullptr) {
  return cli::newCommand(std::move(use), std::move(shortHelp), std::move(longHelp), std::move(run));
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

void addDeploy(cli::Command& root, Settings& s) {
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

void addBuildFlags(cli::Command& c, Settings& s, const char* fileHelp) {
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

void addDocker(cli::Command& root, Settings& s) {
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

void addDocs(cli::Command& root) {
  auto* docs = root.add(command("docs", "Commands related to documentation generation"));
  docs->hidden = true;
  docs->add(command("generateMarkdown", "Generates Markdown documentation for the commands used by this tool", "",
                    generateMarkdown));
}

void addGitHub(cli::Command& root, Settings& s) {
  auto* github = root.add(command("github", "GitHub related commands"));
  defaultFromEnvironment(stringFlag(github->persistentFlags, &s.gitHubToken, "token", 't', "", "GitHub token"),
                         "GITHUB_TOKEN");

  auto* comment = github->add(command("commentPullRequest",
                                      "Adds a comment to the open pull request for a specified repo and repository, "
                                      "optionally with a pull request ID",
                                      "", cmd::comment));
  stringFlag(comment->localFlags, &s.commentRepository, "repository", 0, "",
             "Specify the repository of pull request from in the form <owner/repo>. Requires branch or pull-id to "
             "be specified");
  stringFlag(comment->localFlags, &s.commentBranch, "branch", 0, "",
             "Specify the branch of the pull request. Requires repository to be specified (required)");
  intFlag(comment->localFlags, &s.pullID, "pull-id", 0, 0,
          "Specify the ID of the pull request. Requires repository to be specified");
  stringFlag(comment->localFlags, &s.commentBody, "body", 0, "",
             "The body of the comment for the pull request (required)");
  stringFlag(comment->localFlags, &s.commentBodyFile, "body-file", 0, "",
             "Read the body of the comment from this file (\"-\" for standard input) instead of --body");
  stringFlag(comment->localFlags, &s.commentSticky, "sticky", 0, "",
             "Keep one comment per key ([A-Za-z0-9._-], up to 64 characters): update the newest comment carrying "
             "the key's hidden marker instead of adding another");
  comment->required = {"body", "repository"};
  comment->requiredAlternatives = {{"body", "body-file"}};

  auto* dispatch = github->add(command(
      "dispatch", "Create a repository dispatch event",
      "Create a repository dispatch event, often used to trigger a build in GitHub Actions on another "
      "repository.\n\n"
      "Further reading:\n"
      "  - https://docs.github.com/en/rest/repos/repos#create-a-repository-dispatch-event\n"
      "  - https://github.blog/changelog/2020-07-06-github-actions-manual-triggers-with-workflow_dispatch/",
      cmd::dispatch));
  stringFlag(dispatch->localFlags, &s.dispatchRepository, "repository", 'r', "",
             "Repository to create the dispatch event on, in the form <owner/repo>.");
  stringFlag(dispatch->localFlags, &s.dispatchEvent, "event", 'e', "", "Repository dispatch event type.");
  dispatch->required = {"event", "repository", "token"};

  auto* latest = github->add(command("latestRelease", "Get the most recent release of a repository on GitHub",
                      "Get the latest release for a given repository, and write it to .release in the current "
                      "working directory.\n"
                      "Repo is to include owner, e.g. morvane/tessaly\n\n"
                      "A process cannot set environment variables in its parent process:\n"
                      "https://stackoverflow.com/questions/205064/is-there-a-way-to-change-the-environment-variables-"
                      "of-another-process-in-unix\n"
                      "We also cannot just output the release to stdout, as that would preclude normal logging.\n"
                      "Therefore we are outputting to files.",
                      cmd::latestRelease));
  boolFlag(latest->localFlags, &s.skipPrereleases, "skip-prereleases", 0, false,
           "Skip pre-releases too (drafts are always skipped)");
}

void addPyPI(cli::Command& root, Settings& s) {
  std::string pub = " (" + util::publicPyPIUrl() + ")";
  std::string priv = " (" + util::morvanePyPIUrl() + ")";
  auto* pypi = root.add(command("pypi", "PyPI-related functionality"));

  auto* pubGroup = pypi->add(command("public", "Perform operations on public PyPI" + pub));
  pubGroup->add(command("exists", "Check whether a release already exists on public PyPI" + pub, "",
                        releaseExistsPublicly));
  pubGroup->add(
      command("list", "Retrieve a list of published versions on public PyPI" + pub, "", listPublicReleases));

  auto* morvane = pypi->add(command("morvane", "Perform operations on Morvane PyPI" + priv));
  stringFlag(morvane->persistentFlags, &s.pypiUser, "user", 'u', "", "PyPI username");
  stringFlag(morvane->persistentFlags, &s.pypiPassword, "password", 'p', "", "PyPI password");
  auto* increment = morvane->add(command("increment",
                                         "Get the next internal version number for a package on Morvane PyPI" + priv,
                                         "Queries Morvane PyPI for lastest published version, and returns the next "
                                         "version.",
                                         incrementMorvaneVersionNumber));
  stringFlag(increment->localFlags, &s.incrementToken, "token", 't', "", "GitHub token");
  stringFlag(increment->localFlags, &s.phase, "phase", 's', "", "PEP440 development phase - e.g. rc, dev, post, pre");
  increment->required = {"password", "user"};
  auto* list = morvane->add(command(
      "list", "Retrieve a list of published versions of a package on Morvane PyPI" + priv, "", listInternalReleases));
  list->required = {"password", "user"};
}

void addVault(cli::Command& root, Settings& s) {
  auto* vault = root.add(command("vault", "Vault-related functionality"));
  stringFlag(vault->persistentFlags, &s.vaultAddr, "address", 'a', util::vaultAddress(), "Vault Address");

  auto* dump = vault->add(command("dump", "Dump Vault data to disk.",
                                  "Dump Vault data to disk, for committing to GitHub. Two-way sync functionality may "
                                  "be planned in the future. Vault is and will remain the source of truth for "
                                  "AppRoles, policies and role sets."));
  defaultFromEnvironment(stringFlag(dump->persistentFlags, &s.vaultToken, "token", 't', "", "Vault Token"),
                         "VAULT_TOKEN");
  stringFlag(dump->persistentFlags, &s.destFilePath, "out", 'o', "", "Destination folder to output the data to");
  dump->add(command("approles", "Dump all Vault AppRoles to a given folder.",
                    "This provides us with a way of versioning AppRoles in code.\n\n"
                    "Each AppRole is in a separate file, named after the AppRole. Each file holds a comment with the "
                    "number of uses and the TTL parameters, followed by a newline-delimited list of the policies "
                    "granted to the AppRole, e.g.:\n\n"
                    "\t# Number of uses: 10. Token TTL (secs): 600. Max Token TTL (secs): 600\n"
                    "\tapp-engine-deploy\n"
                    "\tdeployment-files-read\n"
                    "\tfull-stack-testing\n"
                    "\tread-all-repos\n"
                    "\tread-own-deploy-key\n"
                    "\trest-api\n\n"
                    "Uploading AppRoles from the folder is planned, in which case this command will write YAML "
                    "files instead.",
                    approlesDump));
  dump->add(command("policies", "Dump all Vault policies to a given folder.",
                    "This provides us with a way of versioning policies in code.\n\n"
                    "Each policy is in a separate file, named after the policy, and holds the policy document.\n\n"
                    "Uploading policies from the folder is planned, in which case this command will write YAML "
                    "files instead.",
                    policiesDump));

  auto* gcp = vault->add(command(
      "gcpKey", "Generate a Google Cloud Platform service account key on the fly, with a given RoleSet",
      "Generate a Google Cloud Platform service account key on the fly, for a given RoleSet. Each key is given a "
      "lease of 30 minutes, after which the lease is revoked and the key becomes inactive.\n\n"
      "Generating keys on the fly removes the need to keep a list of active keys, and temporary keys reduce the "
      "risk of an active key being compromised.\n\n"
      "This uses Vault's Google Cloud Platform secrets engine.",
      gcpKey));
  defaultFromEnvironment(stringFlag(gcp->localFlags, &s.vaultToken, "token", 't', "", "Vault Token"),
                         "VAULT_TOKEN");
  stringFlag(gcp->localFlags, &s.project, "proj", 0, "", "Google Cloud project name");
  stringFlag(gcp->localFlags, &s.roleSet, "role", 'r', "", "RoleSet for the service account");
  stringFlag(gcp->localFlags, &s.destFilePath, "out", 'o', "", "Destination to write the key to");

  auto* get = vault->add(command("get", "Retrieve a secret from Vault at a given path, and write it to disk.",
                                 "Retrieve a secret from Vault at a given path, and write it to disk.\n\n"
                                 "Items enabled at /secret are backed by version 2 of the KV secrets engine, "
                                 "therefore their paths must start with /secret/data.",
                                 getSecret));
  defaultFromEnvironment(stringFlag(get->localFlags, &s.vaultToken, "token", 't', "", "Vault Token"),
                         "VAULT_TOKEN");
  stringFlag(get->localFlags, &s.vaultPath, "path", 'p', "", "Path in Vault to the key-value pair");
  stringFlag(get->localFlags, &s.key, "key", 'k', "", "Key in the key-value pair list to obtain");
  stringFlag(get->localFlags, &s.destFilePath, "out", 'o', "", "Destination to output the value to");

  auto* getAll = vault->add(command("getAll", "Read all secrets from a given path in Vault and write them to disk",
                                    "Read all secrets from a given path in Vault, and write them to disk in a given "
                                    "directory. Each file is named after the secret's key, and holds the secret's "
                                    "value.",
                                    getAllSecrets));
  defaultFromEnvironment(stringFlag(getAll->localFlags, &s.vaultToken, "token", 't', "", "Vault Token"),
                         "VAULT_TOKEN");
  stringFlag(getAll->localFlags, &s.vaultPath, "path", 'p', "", "Path in Vault to the key-value pair");
  stringFlag(getAll->localFlags, &s.destFilePath, "out", 'o', "", "Destination to output the value to");

  auto* login = vault->add(command("login", "Get a token from Vault using an AppRole role ID and secret ID",
                                   "Log into Vault with an AppRole, which requires a role ID and a secret ID. "
                                   "Locking the AppRole down to a CIDR may come later.\n\n"
                                   "This writes a short-lived token to .token. That token gives access to the "
                                   "resources its policies allow, and is an argument of all the other vault "
                                   "commands.",
                                   vaultLogin));
  stringFlag(login->localFlags, &s.roleID, "roleID", 'r', "", "Role ID");
  stringFlag(login->localFlags, &s.secretID, "secretID", 's', "", "Secret ID");

  auto* replace = vault->add(command("replace", "Replace all Vault placeholders in a file with their values",
                                     "Replace all Vault placeholders in a file with their value in Vault. "
                                     "Placeholders take the form:\n\n"
                                     "    ${/path/to/secret}\n\n"
                                     "The command fails if any of the paths do not exist in Vault.\n\n"
                                     "The replacement is made in place: the file is overwritten with the new "
                                     "version.",
                                     vaultReplace));
  defaultFromEnvironment(stringFlag(replace->localFlags, &s.vaultToken, "token", 't', "", "Vault Token"),
                         "VAULT_TOKEN");
  stringFlag(replace->localFlags, &s.replaceFile, "file", 'f', "", "File to make replacements in");
}

}  // namespace

std::unique_ptr<cli::Command> newGroup(std::string use, std::string shortHelp, std::string longHelp) {
  return command(std::move(use), std::move(shortHelp), std::move(longHelp));
}

std::unique_ptr<cli::Command> buildTree(Deps& deps) {
  Settings& s = settings();
  auto root = command("tarnwick", "A collection of tools used for Continuous Integration purposes within Morvane.");
  addDeploy(*root, s);
  addDocker(*root, s);
  addDocs(*root);
  addGitGroup(*root, deps);
  addGitHub(*root, s);
  addPyPI(*root, s);
  addVault(*root, s);
  auto help = command("help [command]", "Help about any command",
                      "Help provides help for any command in the application.\n"
                      "Simply type tarnwick help [path to command] for full details.");
  help->isHelpCommand = true;
  root->add(std::move(help));
  return root;
}

}  // namespace cmd
