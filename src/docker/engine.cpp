#include "docker/engine.hpp"
#include "util/actions.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "logging/logging.hpp"
#include "util/base64.hpp"

namespace docker {
namespace {

constexpr const char* kDefaultHost = "unix:///var/run/docker.sock";

std::vector<int> versionParts(std::string_view v) {
  std::vector<int> parts;
  int cur = 0;
  bool any = false;
  for (char c : v) {
    if (c == '.') {
      parts.push_back(cur);
      cur = 0;
      any = false;
    } else if (c >= '0' && c <= '9') {
      cur = cur * 10 + (c - '0');
      any = true;
    }
  }
  if (any || !parts.empty()) parts.push_back(cur);
  return parts;
}

std::string envOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
  auto pa = versionParts(a), pb = versionParts(b);
  size_t n = std::max(pa.size(), pb.size());
  for (size_t i = 0; i < n; ++i) {
    int x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::string negotiatedVersion(std::string_view daemon) {
  if (daemon.empty()) return kFallbackApiVersion;
  if (compareVersions(daemon, kMaxApiVersion) < 0) return std::string(daemon);
  return kMaxApiVersion;
}

std::optional<EngineConfig> configFromEnv(const Getenv& getenv, std::string* err) {
  EngineConfig c;
  c.host = getenv("DOCKER_HOST");
  if (c.host.empty()) c.host = kDefaultHost;
  size_t sep = c.host.find("://");
  if (sep == std::string::npos || sep == 0) {
    *err = "unable to parse docker host `" + c.host + "`";
    return std::nullopt;
  }
  std::string proto = c.host.substr(0, sep), addr = c.host.substr(sep + 3);
  std::string certPath = getenv("DOCKER_CERT_PATH");
  bool tls = !certPath.empty();
  if (tls) {
    // The Docker client's file names inside DOCKER_CERT_PATH.
    std::string files[] = {certPath + "/ca.pem", certPath + "/cert.pem", certPath + "/key.pem"};
    for (const auto& f : files) {
      if (access(f.c_str(), R_OK) != 0) {
        *err = "could not read TLS file " + f + ": " + std::strerror(errno);
        return std::nullopt;
      }
    }
    c.options.caFile = files[0];
    c.options.clientCert = files[1];
    c.options.clientKey = files[2];
    // As with the Docker CLI: without DOCKER_TLS_VERIFY the server is not verified.
    c.options.insecure = getenv("DOCKER_TLS_VERIFY").empty();
  }
  if (proto == "unix") {
    if (addr.empty()) {
      *err = "unable to parse docker host `" + c.host + "`";
      return std::nullopt;
    }
    c.options.unixSocket = addr;
    c.baseUrl = "http://localhost";
  } else if (proto == "tcp" || proto == "http" || proto == "https") {
    std::string hostPort = addr;
    std::string basePath;
    if (size_t slash = hostPort.find('/'); slash != std::string::npos) {
      basePath = hostPort.substr(slash);
      hostPort = hostPort.substr(0, slash);
      while (!basePath.empty() && basePath.back() == '/') basePath.pop_back();
    }
    if (hostPort.empty()) {
      *err = "unable to parse docker host `" + c.host + "`";
      return std::nullopt;
    }
    bool https = tls || proto == "https";
    if (hostPort.find(':') == std::string::npos || hostPort.back() == ']')
      hostPort += https ? ":2376" : ":2375";
    c.baseUrl = std::string(https ? "https://" : "http://") + hostPort + basePath;
  } else {
    *err = "protocol not available: " + proto + " (DOCKER_HOST " + c.host + ")";
    return std::nullopt;
  }
  c.options.followRedirects = false;
  c.version = getenv("DOCKER_API_VERSION");
  if (!c.version.empty() && c.version[0] == 'v') c.version.erase(0, 1);
  return c;
}

Engine::Engine(EngineConfig config) : config_(std::move(config)), client_(config_.options) {
  negotiated_ = !config_.version.empty();
}

Engine Engine::fromEnv() {
  std::string err;
  auto c = configFromEnv([](const char* n) { return envOrEmpty(n); }, &err);
  if (!c) logging::InitLogger().Fatalf("Could not create Docker client instance - %s", err);
  return Engine(std::move(*c));
}

void Engine::negotiate() {
  if (negotiated_) return;
  negotiated_ = true;
  http::Request req;
  req.method = "HEAD";
  req.url = config_.baseUrl + "/_ping";
  auto r = client_.perform(req);
  if (r.ok && r.response.status >= 400) {
    req.method = "GET";
    r = client_.perform(req);
  }
  if (!r.ok) {
    // Keep our own version; the call that follows reports the failure.
    daemonUnreachable_ = true;
    config_.version = kMaxApiVersion;
    return;
  }
  config_.version = negotiatedVersion(r.response.header("Api-Version"));
}

std::string Engine::url(std::string_view path, const Query& query) {
  negotiate();
  std::string u = config_.baseUrl + "/v" + config_.version + std::string(path);
  if (!query.empty()) u += "?" + http::encodeQuery(query);
  return u;
}

std::string Engine::origin() const {
  size_t scheme = config_.baseUrl.find("://");
  size_t slash = config_.baseUrl.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return slash == std::string::npos ? config_.baseUrl : config_.baseUrl.substr(0, slash);
}

std::string Engine::target(std::string_view path, const Query& query) {
  std::string u = url(path, query);
  return u.substr(origin().size());
}

http::Result Engine::call(http::Request req, std::string_view path, const Query& query) {
  req.url = url(path, query);
  return client_.perform(req);
}

std::string Engine::transportError(const std::string& error) const {
  if (daemonUnreachable_)
    return "Cannot connect to the Docker daemon at " + config_.host + ". Is the docker daemon running?";
  return error;
}

std::string daemonError(long status, std::string_view body) {
  std::string message;
  auto j = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (!j.is_discarded() && j.is_object()) {
    auto it = j.find("message");
    if (it != j.end() && it->is_string()) message = it->get<std::string>();
  }
  if (message.empty()) {
    message = std::string(body.substr(0, 4096));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
      message.pop_back();
  }
  if (message.empty()) message = "status " + std::to_string(status);
  return "Error response from daemon: " + message;
}

std::string Engine::failure(const http::Result& r) const {
  if (!r.ok) return transportError(r.error);
  if (r.response.status >= 400) return daemonError(r.response.status, r.response.body);
  return "";
}

std::string Engine::stream(http::Request req, std::string_view path, const Query& query,
                           const std::function<bool(std::string_view)>& onChunk, long* status) {
  long st = 0;
  std::string errorBody;
  // Build, push and pull output can pause for as long as a step runs.
  req.stallLimit = false;
  req.onHeaders = [&](long s, const std::vector<http::Header>&) { st = s; };
  req.onBody = [&](std::string_view chunk) {
    if (st >= 400) {
      if (errorBody.size() < 65536) errorBody.append(chunk.substr(0, 65536 - errorBody.size()));
      return true;
    }
    return onChunk(chunk);
  };
  auto r = call(std::move(req), path, query);
  if (r.response.status) st = r.response.status;
  if (status) *status = st;
  if (st >= 400) return daemonError(st, errorBody);
  if (!r.ok) return transportError(r.error);
  return "";
}

std::string registryAuth(const std::string& user, const std::string& password) {
  if (user.empty() || password.empty()) return util::base64Encode("{}", true);
  nlohmann::json j = {{"username", user}, {"password", password}};
  return util::base64Encode(j.dump(), true);
}

std::string registryAuthHeader(const std::string& user, const std::string& password) {
  if (!user.empty() && !password.empty()) util::actions::addMask(password);
  try {
    return registryAuth(user, password);
  } catch (const std::exception& e) {
    logging::InitLogger().Fatalf("Could not create auth config - %s", e.what());
  }
}

}  // namespace docker
