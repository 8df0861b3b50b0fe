// An engine request that takes over its connection: the engine answers the
// headers and the connection then carries another protocol (a container's
// terminal for attach, HTTP/2 for a build session).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "docker/engine.hpp"
#include "http/raw_connection.hpp"

namespace docker {

struct Hijacked {
  std::unique_ptr<http::RawConnection> conn;  // set when the engine switched
  std::string early;                          // bytes of the new protocol that came with the headers
  long status = 0;
  std::string refusal;  // the engine's error text when it did not switch
};

// Sends `POST target` (a path with its query) with `Upgrade: proto` and the
// extra headers. The error is a failure to reach the engine or a malformed
// answer ("malformed <what> response from the daemon"); an answer other than
// 101/200 is a refusal.
util::Result<Hijacked> hijack(Engine& engine, const std::string& what, const std::string& target,
                              const std::string& proto,
                              const std::vector<std::pair<std::string, std::string>>& headers = {});

}  // namespace docker
