// Leaf command handlers. Each takes the positional arguments, reads its flags
// from settings(), and either returns (exit status 0), ends the process with a
// fatal log entry (status 1), or exits with a status of its own.
#pragma once

#include <string>
#include <vector>

namespace cmd {

using Args = std::vector<std::string>;

// deploy
void generateDeploymentCode(const Args& args);
void generateTeardownCode(const Args& args);
// docker
void build(const Args& args);
void buildPush(const Args& args);
void dockerEnv(const Args& args);
void push(const Args& args);
void run(const Args& args);
void tag(const Args& args);
// docs
void generateMarkdown(const Args& args);
// git
void clone(const Args& args);
void unDetach(const Args& args);
// github
void comment(const Args& args);
void dispatch(const Args& args);
void latestRelease(const Args& args);
// pypi
void releaseExistsPublicly(const Args& args);
void listPublicReleases(const Args& args);
void listInternalReleases(const Args& args);
void incrementMorvaneVersionNumber(const Args& args);
// vault
void approlesDump(const Args& args);
void policiesDump(const Args& args);
void gcpKey(const Args& args);
void getSecret(const Args& args);
void getAllSecrets(const Args& args);
void vaultLogin(const Args& args);
void vaultReplace(const Args& args);

}  // namespace cmd
