// Docker Engine API client over an HTTP transport: DOCKER_HOST (unix
// socket, tcp or ssh) or else the docker context in use, TLS from
// DOCKER_CERT_PATH / DOCKER_TLS_VERIFY or the context, the API version
// negotiated with the daemon's /_ping unless DOCKER_API_VERSION fixes it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "docker/context_store.hpp"
#include "docker/credentials.hpp"
#include "docker/ssh.hpp"
#include "http/client.hpp"
#include "util/result.hpp"
#include "util/scrub.hpp"

namespace docker {

// Highest API version this client speaks (Docker 20.10).
inline constexpr const char* kMaxApiVersion = "1.41";
// What the Go client assumes when a daemon's ping carries no version.
inline constexpr const char* kFallbackApiVersion = "1.24";

struct EngineConfig {
  std::string host;     // DOCKER_HOST or the context's host as given, or the default
  std::string baseUrl;  // "http://localhost" for a socket, http(s)://host:port for tcp
  http::Options options;
  std::string version;           // fixed by DOCKER_API_VERSION, else empty until negotiated
  std::optional<SshTarget> ssh;  // each connection is an ssh child
  std::string context;           // the docker context it came from, "" for none
};

// Reads the standard Docker client variables and, without DOCKER_HOST, the
// docker context in use; nullopt and *err when unusable.
util::Result<EngineConfig> configFromEnv(const Getenv& getenv);

// "1.41" < "1.9"? Compares dotted versions numerically; <0, 0, >0.
int compareVersions(std::string_view a, std::string_view b);
// The version to use after a ping answered with `daemon` ("" = no header).
std::string negotiatedVersion(std::string_view daemon);

using Query = std::vector<std::pair<std::string, std::string>>;

// Makes the transport for the connection options of an engine (an
// http::Client, or a double in tests).
using TransportFactory = std::function<std::unique_ptr<http::Transport>(const http::Options&)>;

class Engine {
 public:
  // The requests go through one transport made with config's options (for
  // ssh, options that serve each connection with an ssh child).
  Engine(EngineConfig config, const TransportFactory& transport);

  // Sends req to /v<version><path>?<query>; the API version is negotiated on
  // the first call. req.url is filled in here. Registry credentials that the
  // request carries (X-Registry-Auth, X-Registry-Config) are kept out of every
  // text this engine gives back from then on: failures and streamed bodies.
  http::Result call(http::Request req, std::string_view path, const Query& query = {});

  // The text for a failed call: the transport error, or the daemon's
  // {"message"} for an error status. Empty when the call succeeded (<400).
  std::string failure(const http::Result& r) const;

  // Streams a response body: status >= 400 is collected as an error, any
  // other body goes to onChunk. No stall limit: such streams may be silent
  // for as long as a step runs.
  util::Status stream(http::Request req, std::string_view path, const Query& query,
                      const std::function<bool(std::string_view)>& onChunk, long* status = nullptr);

  const EngineConfig& config() const { return config_; }
  std::string url(std::string_view path, const Query& query = {});
  // For connections made outside the HTTP client (attach): the server's
  // scheme://host[:port] and the request target "/v1.41/path?query".
  std::string origin() const;
  std::string target(std::string_view path, const Query& query = {});
  void negotiate();

 private:
  std::string transportError(const std::string& error) const;
  void collectSecrets(const http::Request& req);

  util::Scrubber secrets_;

  std::shared_ptr<SshDialer> ssh_;  // before config_: its options call it
  EngineConfig config_;
  std::unique_ptr<http::Transport> client_;
  bool negotiated_ = false;
  bool daemonUnreachable_ = false;
  bool pingUnreachable_ = false;  // no connection at all, rather than a failed one
  std::string pingError_;
};

// Every operation of this library makes its own engine client from this
// (the caller's settings, read afresh, and its transport); none outlives it.
using EngineFactory = std::function<Engine()>;

// "Error response from daemon: <message>" from an error response body.
std::string daemonError(long status, std::string_view body);

// The secrets of an X-Registry-Auth or X-Registry-Config value: the value
// itself and every password or token inside it.
std::vector<std::string> registryAuthSecrets(std::string_view headerValue);

// X-Registry-Auth value: URL-safe padded Base64 of {"username","password"}
// when both are given, otherwise Base64 of "{}" (the push endpoint needs a header).
std::string registryAuth(const std::string& user, const std::string& password);
// The same for a login found in the client configuration: with its server
// address, and {"identitytoken"} in place of the password for a token.
std::string registryAuth(const RegistryCredentials& credentials);
// The header value for a push or pull of `image`: the flags when both are
// given, else the login the Docker client configuration holds for the image's
// registry (a failure to get it is logged and the request goes without).
// Masks the secret under GitHub Actions and ends the process when the
// credentials cannot be encoded.
std::string registryAuthHeader(const std::string& image, const std::string& user, const std::string& password);

}  // namespace docker
