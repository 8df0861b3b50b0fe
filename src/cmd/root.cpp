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
  addDeployGroup(*root, deps);
  addDockerGroup(*root, deps);
  addDocsGroup(*root, deps);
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
