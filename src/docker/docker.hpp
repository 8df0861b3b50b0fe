// Docker operations used by the docker commands: build, push, pull, and
// containers that run a build step and keep their changes in a saved image.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "docker/engine.hpp"
#include "docker/labels.hpp"
#include "docker/session.hpp"
#include "environment/environment.hpp"
#include "util/result.hpp"

namespace docker {

// Build-argument name to value; no value is sent to the engine as null.
using BuildArgs = std::map<std::string, std::optional<std::string>>;

// Every operation below talks to the engine through a client of its own,
// made with `engines` when it starts.

struct BuildRequest {
  std::string dockerfile;
  std::string contextPath;
  BuildArgs buildArgs;
  std::vector<std::string> names;
  bool buildKit = false;
  // BuildKit only, served through the build's session:
  std::map<std::string, std::string> secrets;  // id -> content, read beforehand
  std::vector<SshAgent> agents;
  std::vector<std::string> cacheFrom;  // registry caches to import
  bool inlineCache = false;            // keep the cache in the image
  // Registry logins: the session's Auth service asks this; classic builds
  // send registryConfig (an X-Registry-Config value, "" for none).
  CredentialsFor credentials;
  std::string registryConfig;
  std::string clientConfigDir;  // where the session's node ID is kept
  ImageSource source;           // its OCI labels go on the image unless the Dockerfile sets them
};

// Builds and renders the engine's output; ends the process on failure.
// BuildKit builds open a session that serves the files as the engine asks
// for them; an engine that refuses sessions gets the whole context as a tar
// stream, as classic builds do.
void Build(const EngineFactory& engines, const BuildRequest& request);

// The logins a build may need: `user`/`password` for the `registry` flag's
// host, else those of the Docker client configuration.
CredentialsFor buildCredentials(const std::string& registry, const std::string& user, const std::string& password);
// The X-Registry-Config value of a classic build: every login the flags and
// the Docker client configuration hold; "" when there is none.
std::string registryConfigHeader(const std::string& registry, const std::string& user, const std::string& password);

struct PushResult {
  std::string name;    // as pushed (":latest" added to a name without a tag)
  std::string error;   // "" when the push succeeded
  std::string digest;  // as the registry reported it in the stream; "" when it did not
};
// Pushes each name in order; returns false when any push failed (each failure
// is logged and the remaining names are still pushed).
bool PushImage(const EngineFactory& engines, const std::vector<std::string>& names, const std::string& user,
               const std::string& password, std::vector<PushResult>* results = nullptr);

// Pulls an image; ends the process when the request fails. Returns false when
// the daemon reported an error inside the stream (logged at error level).
bool PullImage(const EngineFactory& engines, const std::string& image, const std::string& user,
               const std::string& password);

struct Container {
  std::string id;
  std::vector<std::string> names;
};

struct ImageSummary {
  std::string id;
  int64_t created = 0;  // Unix seconds
  std::vector<std::string> repoTags;
};

// `env`: the gathered container variables, as written to .env.
int Run(const EngineFactory& engines, const std::string& image, const std::vector<std::string>& command, bool commit,
        const std::vector<environment::EnvVariable>& env);
Container Create(const EngineFactory& engines, const std::string& image, const std::vector<std::string>& command,
                 const std::vector<environment::EnvVariable>& env);
int Start(const EngineFactory& engines, const Container& container);
void Commit(const EngineFactory& engines, const Container& container, const std::string& reference);
void Remove(const EngineFactory& engines, const Container& container);
// Stops (after a short grace time) and removes the container with its
// anonymous volumes; notes the outcome for the interruption entry.
void Discard(const EngineFactory& engines, const Container& container);

std::string SavedImageName(const std::string& image);
// Whether a usable saved image exists; the error when the engine could not be asked.
util::Result<bool> SavedImageExists(const EngineFactory& engines, const std::string& image);
// The first image listed under the name, none when there is none; a failed
// list is an error, never "none", so that a broken engine is not taken for an
// empty store.
util::Result<std::optional<ImageSummary>> FindImageByName(const EngineFactory& engines, const std::string& name);
std::optional<Container> FindByID(const EngineFactory& engines, const std::string& id);

// Helpers, exposed for tests.

// Whole seconds as Go prints a duration: "42m7s", "1h0m0s", "5s", "0s".
std::string durationText(int64_t seconds);
// Age in whole seconds, rounded, of an image created at `created` (Unix
// seconds) seen at `nowNanos` (Unix nanoseconds).
int64_t imageAge(int64_t created, int64_t nowNanos);
// A saved image of that age is still used.
bool recentEnough(int64_t ageSeconds);
// Splits "repo[:tag][@digest]" into the repository and the tag or digest ("" if none).
std::pair<std::string, std::string> splitReference(const std::string& ref);
// An adjective and a surname joined by "_", drawn from a generator seeded with seed.
std::string randomName(uint64_t seed);
// "['a'], ['b']" for the command arguments.
std::string commandList(const std::vector<std::string>& command);
// The container's names with leading and trailing "/" removed, joined with "/".
std::string cleanupName(const std::vector<std::string>& names);
// The container create request body.
std::string containerCreateBody(const std::string& image, const std::vector<std::string>& command,
                                const std::vector<std::string>& env, const std::string& cwd);
// The build-argument query value: {"A":"b","B":null}.
std::string buildArgsJSON(const BuildArgs& args);

}  // namespace docker
