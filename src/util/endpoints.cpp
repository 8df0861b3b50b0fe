/*
 * Reads each service address from the environment and falls back to a default. The two GitHub
 * addresses lose their trailing slashes, so a path starting with "/" can be appended; the others
 * are returned as set.
 */
#include "util/endpoints.hpp"

namespace util {

static std::string setting(const char* name, const char* def) {
  std::string v = env(name);
  return v.empty() ? std::string(def) : v;
}

// A string of slashes alone becomes empty.
std::string trimTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string githubApiUrl() { return trimTrailingSlashes(setting("GITHUB_API_URL", "https://api.github.com")); }
std::string githubServerUrl() { return trimTrailingSlashes(setting("GITHUB_SERVER_URL", "https://github.com")); }
std::string publicPyPIUrl() { return setting("TARNWICK_PYPI_URL", "https://pypi.org"); }
std::string morvanePyPIUrl() { return setting("TARNWICK_MORVANE_PYPI_URL", "https://pypi.morvane.com"); }
std::string vaultAddress() { return setting("VAULT_ADDR", "https://vault.morvane.com"); }

}  // namespace util
