// Registry logins for a build's base images: the session's Auth service asks
// for one host at a time; a classic build sends them all up front.
#include <nlohmann/json.hpp>

#include "docker/docker.hpp"
#include "logging/logging.hpp"
#include "util/actions.hpp"
#include "util/base64.hpp"
#include "util/strings.hpp"

namespace docker {
namespace {

// BuildKit asks for Docker Hub by the host it talks to.
std::string keyOfHost(const std::string& host) {
  // Three spellings of Docker Hub share one key; another host is used as its own key.
  return host == "registry-1.docker.io" || host == "docker.io" || host == "index.docker.io" ? kDockerHubAuthKey : host;
}

// The registry the flags' login is for.
std::string flagsKey(const std::string& registry) { return registryKeyOf(registry.empty() ? "x" : registry + "/x"); }

// Looks a key up in the client configuration, running a credential helper where one is needed. An
// error is logged and then looks the same to the caller as having no login, so the build goes on
// without one.
std::optional<RegistryCredentials> lookup(const std::string& key) {
  auto found = lookupCredentials(
      key, clientConfigDir(util::env),
      [](const std::string& program, const std::string& input) { return runCredentialHelper(program, input); });
  if (!found) {
    logging::InitLogger().Errorf("Could not get registry credentials for %s - %s", key, found.error());
    return std::nullopt;
  }
  // Both secrets are masked before the caller gets to see them.
  if (*found) {
    util::actions::addMask((*found)->password);
    util::actions::addMask((*found)->identityToken);
  }
  return *found;
}

}  // namespace

CredentialsFor buildCredentials(const std::string& registry, const std::string& user, const std::string& password) {
  // The key is worked out once and captured by value with the login, so the returned function does
  // not depend on the caller's strings.
  std::string own = flagsKey(registry);
  if (!password.empty()) util::actions::addMask(password);
  return [own, user, password](const std::string& host) -> std::optional<RegistryCredentials> {
    std::string key = keyOfHost(host);
    // The flags' login wins only for its own registry and only when user and password are both
    // given; otherwise the configuration is asked.
    if (key == own && !user.empty() && !password.empty()) return RegistryCredentials{user, password, "", key};
    return lookup(key);
  };
}

std::string registryConfigHeader(const std::string& registry, const std::string& user, const std::string& password) {
  nlohmann::json all = nlohmann::json::object();
  auto add = [&all](const std::string& key, const RegistryCredentials& c) {
    nlohmann::json j = {{"serveraddress", c.serverAddress.empty() ? key : c.serverAddress}};
    // An identity token takes the place of the user name and password, so an entry carries one or
    // the other.
    if (!c.identityToken.empty()) j["identitytoken"] = c.identityToken;
    else j.update({{"username", c.username}, {"password", c.password}});
    all[key] = std::move(j);
  };
  auto configured = configuredRegistries(clientConfigDir(util::env));
  if (!configured) logging::InitLogger().Errorf("Could not read the registry logins - %s", configured.error());
  for (const auto& key : configured ? *configured : std::vector<std::string>{})
    if (auto c = lookup(key)) add(key, *c);
  // Added after the configured logins, so it overwrites a configured entry with the same key.
  if (!user.empty() && !password.empty()) {
    util::actions::addMask(password);
    std::string key = flagsKey(registry);
    add(key, RegistryCredentials{user, password, "", key});
  }
  // With no login at all the result is empty, and the upload build then leaves the header out.
  if (all.empty()) return "";
  return util::base64Encode(all.dump(), true);
}

}  // namespace docker
