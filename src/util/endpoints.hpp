// Addresses of the outside services. Each is a setting: an environment
// variable (counted as set only when non-empty) with a built-in default.
#pragma once

#include <string>

#include "util/strings.hpp"

namespace util {

std::string githubApiUrl();     // GITHUB_API_URL, https://api.github.com
std::string githubServerUrl();  // GITHUB_SERVER_URL, https://github.com
std::string publicPyPIUrl();    // TARNWICK_PYPI_URL, https://pypi.org
std::string morvanePyPIUrl();   // TARNWICK_MORVANE_PYPI_URL, https://pypi.morvane.com
std::string vaultAddress();     // VAULT_ADDR, https://vault.morvane.com

// Without trailing slashes.
std::string trimTrailingSlashes(std::string s);

}  // namespace util
