// Connection settings shared by every libcurl handle of the http package.
#pragma once

#include <curl/curl.h>

#include "http/client.hpp"

namespace http {

// The unix socket, CA files, client certificate and key, and (only when asked
// for) skipped verification.
void applyConnectionOptions(CURL* h, const Options& options);

}  // namespace http
