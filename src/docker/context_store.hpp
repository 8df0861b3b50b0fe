// Docker contexts as the Docker CLI stores them: the name in use comes from
// DOCKER_CONTEXT or config.json's currentContext; its endpoint from
// contexts/meta/<sha256 of the name>/meta.json and its TLS files from
// contexts/tls/<sha256 of the name>/docker/ below the config directory.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace docker {

using Getenv = std::function<std::string(const char*)>;

// A context's folder name in the store: the hex SHA-256 of its name.
std::string contextStoreId(std::string_view name);

struct ContextEndpoint {
  std::string name;
  std::string host;
  bool skipTlsVerify = false;
  // Files present in the store, else empty.
  std::string caFile, certFile, keyFile;
};

// The context named by DOCKER_CONTEXT, else by config.json's currentContext.
// nullopt for the default context, or with *err set when the chosen context
// cannot be read.
util::Result<std::optional<ContextEndpoint>> selectedContext(const Getenv& getenv);

}  // namespace docker
