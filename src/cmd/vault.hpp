// The vault group's own flags, which its commands read, and how its command
// files are added to it.
#pragma once

#include <memory>
#include <string>

#include "cmd/group.hpp"

namespace cmd {

// Persistent on `vault`.
struct VaultOptions {
  std::string address;
};

// Persistent on `vault dump`.
struct VaultDumpOptions {
  std::string token;
  std::string out;
};

using VaultGroupOptions = std::shared_ptr<const VaultOptions>;
using VaultDumpGroupOptions = std::shared_ptr<const VaultDumpOptions>;

}  // namespace cmd
