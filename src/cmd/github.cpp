/*
 * Sets up the github command group. One options object is shared by the group and its commands:
 * the token flag is bound to it here, and each command keeps a read-only handle through which it
 * sees the parsed value.
 */
#include "cmd/github.hpp"

namespace cmd {

// The group's commands, one file each.
using AddGitHubCommand = void(Command& group, Deps& deps, GitHubGroupOptions github);
AddGitHubCommand addGitHubCommentPullRequest, addGitHubDispatch, addGitHubLatestRelease;

void addGitHubGroup(Command& root, Deps& deps) {
  auto options = std::make_shared<GitHubOptions>();
  Command& github = *root.add(newGroup("github", "GitHub related commands"));
  defaultFromEnvironment(stringFlag(github.persistentFlags, &options->token, "token", 't', "", "GitHub token"),
                         "GITHUB_TOKEN");
  for (AddGitHubCommand* add : {addGitHubCommentPullRequest, addGitHubDispatch, addGitHubLatestRelease})
    add(github, deps, options);
}

}  // namespace cmd
