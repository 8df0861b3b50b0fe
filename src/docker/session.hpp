// The client session of a BuildKit build: tarnwick opens `POST /session`,
// the engine upgrades the connection to HTTP/2 and calls back into the
// services offered here (the build's files, registry logins, secrets, ssh
// agents, health) while `POST /build?...&session=ID` runs on another
// connection. Each service is one small file (session_*.cpp).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "docker/credentials.hpp"
#include "docker/engine.hpp"
#include "grpc/server.hpp"
#include "util/result.hpp"

namespace docker {

struct SshAgent {
  std::string id;      // "default" unless named
  std::string socket;  // the agent's unix socket
};

// The login the engine gets for a registry host ("registry-1.docker.io" for
// Docker Hub); nullopt for anonymous access.
using CredentialsFor = std::function<std::optional<RegistryCredentials>(const std::string& host)>;

struct SessionServices {
  grpc::Handler diffCopy;                      // FileSync: the build's directories
  std::map<std::string, std::string> secrets;  // id -> content
  std::vector<SshAgent> agents;
  CredentialsFor credentials;
};

// Services, one registration each (session_*.cpp).
void addHealth(grpc::Server& server);
void addAuth(grpc::Server& server, CredentialsFor credentials);
void addSecrets(grpc::Server& server, std::map<std::string, std::string> secrets);
void addSsh(grpc::Server& server, std::vector<SshAgent> agents);

class Session {
 public:
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  struct Opened {
    std::unique_ptr<Session> session;  // null when the engine refused
    std::string refusal;               // the engine's answer then
  };
  // name: shown by the engine (the context directory's base name); sharedKey:
  // the same for every build of one directory on this machine, so the engine
  // keeps its copy of the files and asks only for what changed.
  static util::Result<Opened> open(Engine& engine, const std::string& name, const std::string& sharedKey,
                                   SessionServices services);

  const std::string& id() const { return id_; }
  // Why the session broke before close(); "" while it stands.
  std::string error() const;
  // Ends every call and closes the connection; also done by the destructor.
  void close();

 private:
  Session() = default;
  std::string id_;
  grpc::Server server_;
};

// 25 base-36 characters from 17 random bytes, as BuildKit makes session IDs.
std::string newSessionID();
// 64 random hex characters: a build's ID for /build/cancel.
std::string newBuildID();
// The key under which the engine keeps a directory's files between builds:
// hex SHA-256 of "<node ID>:<directory>", the node ID being a random value
// kept in the Docker client's configuration directory.
std::string sessionSharedKey(const std::string& configDir, const std::string& directory);

}  // namespace docker
