// Leaf command handlers. Each takes the positional arguments, reads its flags
// from settings() and returns its exit status; a fatal log entry unwinds to
// the command tree instead (status 1).
#pragma once

#include <string>
#include <vector>

namespace cmd {

using Args = std::vector<std::string>;

// deploy
int generateDeploymentCode(const Args& args);
int generateTeardownCode(const Args& args);
// docker
int build(const Args& args);
int buildPush(const Args& args);
int dockerEnv(const Args& args);
int push(const Args& args);
int run(const Args& args);
int tag(const Args& args);
// docs
int generateMarkdown(const Args& args);

}  // namespace cmd
