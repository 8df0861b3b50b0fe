// Writing the files of the vault commands.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "http/client.hpp"
#include "util/result.hpp"

namespace cmd {

// Replaces the file atomically (a new file gets `mode`, an existing one keeps
// its own), so that a read-only file from an earlier run is no obstacle.
// Everything these commands write comes from Vault: owner-only bits at most.
util::Status writeVaultFile(const std::string& path, std::string_view content, mode_t mode);

// Whether the name, taken from the server, is a plain file name; the reason
// it is refused otherwise.
util::Status plainFileName(std::string_view name);

// The dump commands: the folder `out` is made, then for every name listed at
// listPath on the Vault at address (nulls skipped), in order, `write` reads
// the item and writes its file, returning its status. A refused name or a
// failed item is logged as "Could not write report - %s" and the others
// still run. Returns the exit status: 1 if any failed.
int dumpEach(const http::TransportFactory& http, const std::string& address, const std::string& token,
             const std::string& out, const std::string& listPath,
             const std::function<util::Status(const std::string& name)>& write);

}  // namespace cmd
