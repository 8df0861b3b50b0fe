// Leaf command handlers. Each takes the positional arguments, reads its flags
// from settings() and returns its exit status; a fatal log entry unwinds to
// the command tree instead (status 1).
#pragma once

#include <string>
#include <vector>

namespace cmd {

using Args = std::vector<std::string>;

// github
int comment(const Args& args);
int dispatch(const Args& args);
int latestRelease(const Args& args);
// pypi
int releaseExistsPublicly(const Args& args);
int listPublicReleases(const Args& args);
int listInternalReleases(const Args& args);
int incrementMorvaneVersionNumber(const Args& args);
// vault
int approlesDump(const Args& args);
int policiesDump(const Args& args);
int gcpKey(const Args& args);
int getSecret(const Args& args);
int getAllSecrets(const Args& args);
int vaultLogin(const Args& args);
int vaultReplace(const Args& args);

}  // namespace cmd
