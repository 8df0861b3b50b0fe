// What several docker commands share: the group's flags, the build flags of
// build and buildPush, the build and push steps, and the variables a build
// container receives (env, run).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/group.hpp"
#include "docker/docker.hpp"
#include "environment/environment.hpp"

namespace cmd {

// The docker group's persistent flags; every docker command's options hold them.
struct DockerOptions {
  std::string registry;
  std::string user;
  std::string password;
  std::string githubToken;
};
using DockerGroup = std::shared_ptr<const DockerOptions>;

extern const char* const kSuffixHelp;
extern const char* const kTagHelp;

// docker build and docker buildPush take the same flags.
struct BuildOptions {
  Args args;
  DockerGroup docker;
  std::string dockerfile;
  std::vector<std::string> tags;
  std::vector<std::string> buildArgs;
  std::string suffix;
  bool ifNoPR = false;
  bool buildKit = false;
  std::vector<std::string> secrets;
  std::vector<std::string> ssh;
  std::vector<std::string> cacheFrom;
  std::string cacheTo;
  std::string vaultToken;
};
void addBuildFlags(Command& c, BuildOptions& o, const char* fileHelp);

// A --secret value: where the secret's content comes from.
struct BuildSecret {
  enum class Source { Env, File, Vault };
  std::string id;
  Source source = Source::File;
  std::string from;  // the variable, the file or the Vault path
  std::string key;   // the key at the Vault path
};
// "id=ID,env=VAR", "id=ID,src=FILE" (type=env|file and source= too), or
// "id=ID,vault=PATH,key=KEY".
util::Result<BuildSecret> parseSecretFlag(const std::string& text);
// "default" (the agent at SSH_AUTH_SOCK, given as authSock) or "ID[=SOCKET]".
util::Result<docker::SshAgent> parseSshFlag(const std::string& text, const std::string& authSock);
// "REF" or "type=registry,ref=REF": the cache image.
util::Result<std::string> parseCacheFrom(const std::string& text);
// "type=inline" is the one export the engine's BuildKit can make.
util::Status parseCacheTo(const std::string& text);

// --build-arg values: split at the first "="; a bare KEY has no value; a
// later entry with the same name wins.
docker::BuildArgs convertKVStringsToMapWithNil(const std::vector<std::string>& values);

// With --if-no-pr: true (and says so) when the branch has an open pull
// request, so that nothing is built or pushed; fatal when that cannot be told.
bool skipForPullRequest(const environment::Environment& env, bool ifNoPR, const std::string& githubToken, Deps& deps);

// The build of docker build and docker buildPush: names, pull-request check,
// build, report. The names built; nullopt when skipped for a pull request.
std::optional<std::vector<std::string>> buildFromFlags(const BuildOptions& o, Deps& deps);

// The commit and repository address the built image is labelled with:
// GITHUB_SERVER_URL (github.com when unset) and the repository.
docker::ImageSource imageSource(const environment::Environment& env);

// Pushes every name and reports the results (step outputs "pushed", "digests"
// with name@digest per line, "digest" when every pushed name got the same one,
// and the job summary); a failed push still fails the step (status 1) after
// the others were tried. Returns the exit status.
int pushAll(const std::vector<std::string>& names, const DockerOptions& docker, Deps& deps);

// --vault-token and --vault-env of docker env and docker run.
void addVaultEnvFlags(Command& c, std::string* vaultToken, std::string* vaultPath);

// Interrogates the environment, adds GITHUB_TOKEN and, when the Vault token
// and path are both set, the secrets at that path; writes .env and logs a
// report with secrets hidden. Returns the gathered list.
std::vector<environment::EnvVariable> getEnvFileForDocker(const std::string& vaultToken, const std::string& vaultPath,
                                                          Deps& deps);

}  // namespace cmd
