// Registry logins the user already has, found the way the Docker CLI finds
// them: $DOCKER_CONFIG/config.json (default ~/.docker/config.json), its
// credHelpers / credsStore through docker-credential-<name>, else its auths.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace docker {

// Docker Hub's key in config.json and the server address its helpers get.
inline constexpr const char* kDockerHubAuthKey = "https://index.docker.io/v1/";

// The Docker client's configuration directory: DOCKER_CONFIG, else ~/.docker
// (HOME, else the password database). Empty when neither can be found.
std::string clientConfigDir(const std::function<std::string(const char*)>& getenv);

// The key the Docker CLI files an image's login under: the host part of the
// name ("127.0.0.1:5000", "ghcr.io", "localhost"), or Docker Hub's key.
std::string registryKeyOf(std::string_view image);

// "https://host:port/v2/" -> "host:port"; a bare host stays as it is.
std::string hostOfAuthKey(std::string_view key);

struct RegistryCredentials {
  std::string username;
  std::string password;
  std::string identityToken;  // when set, sent instead of username/password
  std::string serverAddress;
};

// What a credential helper did. started is false when it could not be run.
struct HelperOutcome {
  bool started = false;
  int status = 0;       // exit status, 128+signal when killed
  std::string output;   // standard output (bounded)
  std::string errors;   // standard error (bounded)
  std::string failure;  // why it could not be run or was stopped; "" otherwise
};

// Runs `program get`, found on PATH, with `input` on its standard input.
using CredentialHelper = std::function<HelperOutcome(const std::string& program, const std::string& input)>;

// The real runner: no shell, output bounded, stopped after `timeout`.
HelperOutcome runCredentialHelper(const std::string& program, const std::string& input,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The login for a registry, none when there simply is none, or why a
// configured source gave nothing usable (a text that never holds a secret).
using CredentialLookup = util::Result<std::optional<RegistryCredentials>>;

// Looks up the login for `registryKey` in configDir/config.json.
CredentialLookup lookupCredentials(const std::string& registryKey, const std::string& configDir,
                                   const CredentialHelper& helper);

// The registries configDir/config.json holds logins for (its auths and
// credHelpers keys, as hosts), for a build that may pull from any of them.
util::Result<std::vector<std::string>> configuredRegistries(const std::string& configDir);

}  // namespace docker
