/*
 * Turns the caller's Docker settings into connection options and runs Engine API requests with
 * them, keeping registry credentials out of the text it hands back. configFromEnv picks the host,
 * TLS files and version; the Engine constructor adds an ssh dialer where needed and builds the
 * transport. Requests then pass through call(), which records the request's secrets, lets url()
 * settle the API version by a single ping, and performs the request. stream() builds on call() for
 * long bodies, and failure() words the errors from what the ping and the ssh child left behind.
 * The free functions at the end build the registry login headers.
 */
#include "docker/engine.hpp"
#include "docker/context_store.hpp"
#include "util/actions.hpp"

#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "logging/logging.hpp"
#include "util/base64.hpp"
#include "util/strings.hpp"

namespace docker {
namespace {

constexpr const char* kDefaultHost = "unix:///var/run/docker.sock";

// Splits at dots and skips any other non-digit, so "1.41" gives {1, 41} and "1." gives {1, 0}.
// Text with neither digit nor dot gives an empty list.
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

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
  auto pa = versionParts(a), pb = versionParts(b);
  // The shorter version is padded with zeros, so "1.41" equals "1.41.0", while "1.9" sorts below
  // "1.41" because 9 < 41.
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

namespace {

// TLS can be on with all three paths empty, as for a context that only asks to skip verification.
struct TlsFiles {
  bool on = false;
  std::string ca, cert, key;
  bool skipVerify = false;
};

util::Result<EngineConfig> configForHost(const std::string& host, const TlsFiles& tls) {
  EngineConfig c;
  c.host = host;
  size_t sep = c.host.find("://");
  if (sep == std::string::npos || sep == 0) {
    return util::fail("unable to parse docker host `" + c.host + "`");
  }
  std::string proto = c.host.substr(0, sep), addr = c.host.substr(sep + 3);
  if (proto == "unix") {
    if (addr.empty()) {
      return util::fail("unable to parse docker host `" + c.host + "`");
    }
    c.options.unixSocket = addr;
    // The socket path in the options decides where the connection goes; the URL only needs some
    // host to be well formed.
    c.baseUrl = "http://localhost";
  } else if (proto == "ssh") {
    auto target = parseSshHost(c.host);
    if (!target) return util::errorOf(target);
    c.ssh = *target;
    // Never resolved nor connected to: every connection is an ssh child.
    c.baseUrl = "http://127.0.0.1";
  } else if (proto == "tcp" || proto == "http" || proto == "https") {
    std::string hostPort = addr;
    std::string basePath;
    if (size_t slash = hostPort.find('/'); slash != std::string::npos) {
      basePath = hostPort.substr(slash);
      hostPort = hostPort.substr(0, slash);
      while (!basePath.empty() && basePath.back() == '/') basePath.pop_back();
    }
    if (hostPort.empty()) {
      return util::fail("unable to parse docker host `" + c.host + "`");
    }
    bool https = tls.on || proto == "https";
    // The default port follows the scheme. A bare IPv6 address such as "[::1]" contains colons but
    // ends in "]", so it still gets a port, while "[::1]:2375" is kept as given.
    if (hostPort.find(':') == std::string::npos || hostPort.back() == ']') hostPort += https ? ":2376" : ":2375";
    c.baseUrl = std::string(https ? "https://" : "http://") + hostPort + basePath;
    // With TLS settings a "tcp" host becomes https and carries these files; a plain "https" host
    // without them keeps the default options.
    if (tls.on) {
      c.options.caFile = tls.ca;
      c.options.clientCert = tls.cert;
      c.options.clientKey = tls.key;
      c.options.insecure = tls.skipVerify;
    }
  } else {
    return util::fail("protocol not available: " + proto + " (DOCKER_HOST " + c.host + ")");
  }
  c.options.followRedirects = false;
  return c;
}

// DOCKER_CERT_PATH / DOCKER_TLS_VERIFY as the Docker client reads them.
util::Result<TlsFiles> tlsFromEnv(const Getenv& getenv) {
  TlsFiles tls;
  std::string certPath = getenv("DOCKER_CERT_PATH");
  // Any non-empty value turns verification on, even "0".
  bool verify = !getenv("DOCKER_TLS_VERIFY").empty();
  // Asking for verification never means plain TCP: the CLI's default folder.
  if (certPath.empty() && verify) certPath = clientConfigDir(getenv);
  if (certPath.empty()) return tls;
  // The Docker client's file names inside DOCKER_CERT_PATH.
  std::string files[] = {certPath + "/ca.pem", certPath + "/cert.pem", certPath + "/key.pem"};
  // Checking readability here names the offending file in the error, before any connection is
  // tried. All three files are required.
  for (const auto& f : files) {
    if (access(f.c_str(), R_OK) != 0) {
      return util::fail("could not read TLS file " + f + ": " + std::strerror(errno));
    }
  }
  tls.on = true;
  tls.ca = files[0];
  tls.cert = files[1];
  tls.key = files[2];
  // As with the Docker client: a certificate folder without DOCKER_TLS_VERIFY
  // does not verify the server.
  tls.skipVerify = !verify;
  return tls;
}

}  // namespace

util::Result<EngineConfig> configFromEnv(const Getenv& getenv) {
  std::string host = getenv("DOCKER_HOST");
  std::optional<EngineConfig> c;
  // A set DOCKER_HOST wins and the context is not consulted at all. Otherwise three outcomes
  // differ: an error stops here, a selected context fills c, and no context leaves c empty for the
  // default host below.
  if (host.empty()) {
    auto selected = selectedContext(getenv);
    if (!selected) return util::errorOf(selected);
    if (const auto& ctx = *selected) {
      TlsFiles tls;
      tls.on = ctx->skipTlsVerify || !ctx->caFile.empty() || !ctx->certFile.empty() || !ctx->keyFile.empty();
      tls.ca = ctx->caFile;
      tls.cert = ctx->certFile;
      tls.key = ctx->keyFile;
      tls.skipVerify = ctx->skipTlsVerify;
      // Both present or both absent passes; the comparison is true just when one of the two is
      // missing.
      if (tls.cert.empty() != tls.key.empty()) {
        return util::fail("context \"" + ctx->name +
                          "\" has a client certificate without its key or a key without its certificate");
      }
      auto forHost = configForHost(ctx->host, tls);
      if (!forHost) return util::fail("context \"" + ctx->name + "\": " + forHost.error());
      c = std::move(*forHost);
      c->context = ctx->name;
    }
  }
  // Reached with c empty when DOCKER_HOST is set or no context is in use. Only then do the TLS
  // environment variables count; a context brings its own TLS settings.
  if (!c) {
    auto tls = tlsFromEnv(getenv);
    if (!tls) return util::errorOf(tls);
    auto forHost = configForHost(host.empty() ? kDefaultHost : host, *tls);
    if (!forHost) return forHost;
    c = std::move(*forHost);
  }
  // ssh reads its user configuration from the passwd home, never from $HOME.
  if (c->ssh) c->ssh->configFile = getenv("TARNWICK_SSH_CONFIG");
  c->version = getenv("DOCKER_API_VERSION");
  // url() writes its own "v" before the version, so "v1.41" must be stored as "1.41".
  if (!c->version.empty() && c->version[0] == 'v') c->version.erase(0, 1);
  return std::move(*c);
}

namespace {

EngineConfig withSshDialer(EngineConfig c, std::shared_ptr<SshDialer>* dialer) {
  if (c.ssh) {
    // Every operation of the run has its own client: they share one ssh connection.
    if (c.ssh->controlDir.empty()) c.ssh->controlDir = sshControlDir();
    // The dialer is owned jointly by the engine and by the callback below, so it lives as long as
    // any copy of these options.
    auto d = std::make_shared<SshDialer>(*c.ssh);
    // Without a socket the first call fails, and failure() says why.
    c.options.unixSocket = d->socketPath().empty() ? "/nonexistent/tarnwick-ssh.sock" : d->socketPath();
    c.options.serveConnection = [d] { return d->serve(); };
    *dialer = d;
  }
  return c;
}

}  // namespace

// Initialization order matters: building config_ also fills ssh_, so ssh_ has to be constructed
// before it, and client_ needs the finished options. A version fixed by the configuration counts
// as negotiated, so no ping is sent.
Engine::Engine(EngineConfig config, const TransportFactory& transport)
    : config_(withSshDialer(std::move(config), &ssh_)), client_(transport(config_.options)) {
  negotiated_ = !config_.version.empty();
}

void Engine::negotiate() {
  if (negotiated_) return;
  // Set before the ping, so a failed ping is not repeated by later calls.
  negotiated_ = true;
  http::Request req;
  req.method = "HEAD";
  req.url = config_.baseUrl + "/_ping";
  auto r = client_->perform(req);
  // An error status to HEAD gets a second try with GET. If that also answers with an error status,
  // its version header is still used, or the fallback version when there is none.
  if (r.ok && r.response.status >= 400) {
    req.method = "GET";
    r = client_->perform(req);
  }
  if (!r.ok) {
    // Keep our own version; the call that follows reports the failure.
    daemonUnreachable_ = true;
    pingUnreachable_ = r.unreachable;
    pingError_ = r.error;
    config_.version = kMaxApiVersion;
    return;
  }
  config_.version = negotiatedVersion(r.response.header("Api-Version"));
}

std::string Engine::url(std::string_view path, const Query& query) {
  // Must come first, since the version used in the next line may still be empty before it.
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
  // The URL starts with the origin, so cutting that length leaves the request target, including a
  // base path: "/p/v1.41/info".
  return u.substr(origin().size());
}

std::vector<std::string> registryAuthSecrets(std::string_view headerValue) {
  std::vector<std::string> out;
  std::string value(headerValue);
  while (value.size() % 4) value += '=';  // the daemon accepts it unpadded too
  // Tries the URL-safe alphabet first, then the standard one. A value that decodes as neither is
  // treated as a secret as a whole.
  auto decoded = util::base64Decode(value, true);
  if (!decoded) decoded = util::base64Decode(value, false);
  if (!decoded) return {std::string(headerValue)};
  auto j = nlohmann::json::parse(*decoded, nullptr, false);
  // One auth config, or (X-Registry-Config) a map of them by registry.
  std::vector<const nlohmann::json*> configs{&j};
  if (j.is_object())
    for (const auto& [k, v] : j.items())
      if (v.is_object()) configs.push_back(&v);
  for (const auto* c : configs) {
    if (!c->is_object()) continue;
    std::string user;
    if (auto u = c->find("username"); u != c->end() && u->is_string()) user = u->get<std::string>();
    for (const char* key : {"password", "auth", "identitytoken", "registrytoken"}) {
      auto it = c->find(key);
      if (it == c->end() || !it->is_string() || it->get<std::string>().empty()) continue;
      out.push_back(it->get<std::string>());
      // A password also travels joined with the user name in Basic form, which a search for the
      // bare password would not find, so those forms are added too.
      if (std::string_view(key) == "password") {
        util::Scrubber basic;
        basic.addBasic(user, it->get<std::string>());
        out.insert(out.end(), basic.secrets().begin(), basic.secrets().end());
      }
    }
  }
  // The empty config ("{}") hides nothing.
  if (!out.empty()) out.push_back(std::string(headerValue));
  return out;
}

// Secrets accumulate over the engine's life, so a later failure text is scrubbed of earlier
// requests' credentials as well. Header names are compared without regard to case.
void Engine::collectSecrets(const http::Request& req) {
  for (const auto& h : req.headers) {
    if (strcasecmp(h.name.c_str(), "X-Registry-Auth") != 0 && strcasecmp(h.name.c_str(), "X-Registry-Config") != 0)
      continue;
    for (const auto& secret : registryAuthSecrets(h.value)) secrets_.add(secret);
  }
}

http::Result Engine::call(http::Request req, std::string_view path, const Query& query) {
  collectSecrets(req);
  req.url = url(path, query);
  return client_->perform(req);
}

// The most specific cause wins: the ssh child's own words, then the failed ping, then the error of
// this call.
std::string Engine::transportError(const std::string& error) const {
  // A failed ssh child says more than the broken pipe it leaves behind.
  if (ssh_) {
    std::string why = ssh_->failure();
    if (!why.empty()) return "error during connect: " + secrets_(why);
  }
  if (daemonUnreachable_) {
    if (pingUnreachable_)
      return "Cannot connect to the Docker daemon at " + config_.host + ". Is the docker daemon running?";
    // A TLS handshake that failed, say: the reason is what the user needs.
    return "error during connect: " + secrets_(pingError_);
  }
  return secrets_(error);
}

// Takes the JSON "message" if there is one, else the first 4096 bytes of the body without trailing
// blanks, else the status: an empty body with 500 ends in "status 500".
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
  if (r.response.status >= 400) return secrets_(daemonError(r.response.status, r.response.body));
  return "";
}

util::Status Engine::stream(http::Request req, std::string_view path, const Query& query,
                            const std::function<bool(std::string_view)>& onChunk, long* status) {
  long st = 0;
  std::string errorBody;
  // Build, push and pull output can pause for as long as a step runs.
  req.stallLimit = false;
  // With credentials about, the stream is handed on in whole lines (its
  // messages end in one), each scrubbed; a line too long to hold is handed
  // on in pieces.
  constexpr size_t kMaxHeld = 1 << 20;
  std::string held;
  bool more = true;
  // Once the consumer returns false, more stays false and nothing further is delivered, including
  // the remainder passed after the call.
  auto pass = [&](std::string_view text) {
    if (more && !text.empty()) more = onChunk(secrets_(text));
    return more;
  };
  req.onHeaders = [&](long s, const std::vector<http::Header>&) { st = s; };
  req.onBody = [&](std::string_view chunk) {
    if (st >= 400) {
      // An error body is kept up to 64 KiB; the rest is read and dropped, and the consumer does
      // not see it.
      if (errorBody.size() < 65536) errorBody.append(chunk.substr(0, 65536 - errorBody.size()));
      return true;
    }
    if (secrets_.secrets().empty()) return onChunk(chunk);
    held.append(chunk);
    // With "a\nbc" held, the last newline is at 1, so "a\n" goes out and "bc" waits for its end.
    // Above the limit everything goes out, and the min below keeps end within the text.
    size_t end = held.size() > kMaxHeld ? held.size() : held.rfind('\n');
    if (end == std::string::npos) return true;
    end = std::min(end + 1, held.size());
    bool go = pass(std::string_view(held).substr(0, end));
    held.erase(0, end);
    return go;
  };
  auto r = call(std::move(req), path, query);  // learns the request's credentials first
  // Hands on a last line that came without a newline; without this it would be lost.
  pass(held);
  if (r.response.status) st = r.response.status;
  if (status) *status = st;
  // The status is checked before the transport result, so a daemon's error message is reported
  // even if the connection broke while its body was being read.
  if (st >= 400) return util::fail(secrets_(daemonError(st, errorBody)));
  if (!r.ok) return util::fail(transportError(r.error));
  return {};
}

std::string registryAuth(const std::string& user, const std::string& password) {
  if (user.empty() || password.empty()) return util::base64Encode("{}", true);
  nlohmann::json j = {{"username", user}, {"password", password}};
  return util::base64Encode(j.dump(), true);
}

std::string registryAuth(const RegistryCredentials& c) {
  nlohmann::json j;
  // An identity token takes the place of both user name and password.
  if (!c.identityToken.empty()) {
    j = {{"identitytoken", c.identityToken}, {"serveraddress", c.serverAddress}};
  } else {
    j = {{"username", c.username}, {"password", c.password}, {"serveraddress", c.serverAddress}};
  }
  return util::base64Encode(j.dump(), true);
}

std::string registryAuthHeader(const std::string& image, const std::string& user, const std::string& password) {
  auto& log = logging::InitLogger();
  try {
    // Both flags are needed; with just one of them the client configuration is consulted instead.
    if (!user.empty() && !password.empty()) {
      util::actions::addMask(password);
      return registryAuth(user, password);
    }
    std::string key = registryKeyOf(image);
    auto found = lookupCredentials(
        key, clientConfigDir(util::env),
        [](const std::string& program, const std::string& input) { return runCredentialHelper(program, input); });
    if (!found) log.Errorf("Could not get registry credentials for %s - %s", key, found.error());
    // A failed lookup and a registry without a login end the same way, with the empty config as
    // header value.
    if (!found || !*found) return registryAuth("", "");
    const RegistryCredentials& login = **found;
    util::actions::addMask(login.password);
    util::actions::addMask(login.identityToken);
    return registryAuth(login);
  } catch (const std::exception& e) {
    // Building the JSON text throws when a credential is not valid UTF-8. Fatalf ends the process,
    // which is why no value is returned here.
    log.Fatalf("Could not create auth config - %s", e.what());
  }
}

}  // namespace docker
