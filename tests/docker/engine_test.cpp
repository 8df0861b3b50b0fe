/*
 * Covers the way from environment variables to a request to the Docker daemon, without needing a
 * running daemon. The environment is turned into a config with a socket, a base URL or an SSH
 * target, plus TLS files, and an Engine built from that config makes the calls. Further tests pin
 * the choice of API version, the wording of daemon errors and the list of secrets that must be
 * scrubbed from output. The environment is passed in as a lookup function, so the config tests do
 * not depend on the variables of the machine.
 */
#include "docker/engine.hpp"
#include "../support/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>

#include "util/base64.hpp"

namespace docker {
namespace {

using testsupport::envOf;

TEST(EngineConfigTest, Hosts) {
  auto c = configFromEnv(envOf({}));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->options.unixSocket, "/var/run/docker.sock");
  // HTTP needs a host name even when the connection goes through a socket.
  EXPECT_EQ(c->baseUrl, "http://localhost");
  // Empty means that DOCKER_API_VERSION did not fix a version.
  EXPECT_EQ(c->version, "");

  c = configFromEnv(envOf({{"DOCKER_HOST", "unix:///tmp/d.sock"}, {"DOCKER_API_VERSION", "1.40"}}));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->options.unixSocket, "/tmp/d.sock");
  EXPECT_EQ(c->version, "1.40");

  c = configFromEnv(envOf({{"DOCKER_HOST", "tcp://10.0.0.2"}}));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->baseUrl, "http://10.0.0.2:2375");
  EXPECT_TRUE(c->options.unixSocket.empty());

  c = configFromEnv(envOf({{"DOCKER_HOST", "tcp://h:1234/base/"}}));
  ASSERT_TRUE(c) << c.error();
  // The base path is kept, but its final slash goes because request targets start with one.
  EXPECT_EQ(c->baseUrl, "http://h:1234/base");

  c = configFromEnv(envOf({{"DOCKER_HOST", "ssh://deploy@build-host:2222"}, {"TARNWICK_SSH_CONFIG", "/cfg"}}));
  ASSERT_TRUE(c) << c.error();
  ASSERT_TRUE(c->ssh);
  EXPECT_EQ(c->ssh->user, "deploy");
  EXPECT_EQ(c->ssh->port, "2222");
  EXPECT_EQ(c->ssh->configFile, "/cfg");
  EXPECT_TRUE(c->options.unixSocket.empty());

  // These lack a scheme, a path or a host, or use an unsupported scheme. A host that starts with
  // "-" is refused because ssh would read it as an option.
  for (const char* bad : {"localhost:2375", "ssh://-oProxyCommand=x", "unix://", "tcp://", "npipe:////./pipe/x"}) {
    auto refused = configFromEnv(envOf({{"DOCKER_HOST", bad}}));
    EXPECT_FALSE(refused) << bad;
    EXPECT_FALSE(refused.error().empty());
  }
}

TEST(EngineConfigTest, Tls) {
  std::string dir = ::testing::TempDir() + "/tarnwick-certs";
  // A named but missing certificate folder is an error, not a reason to fall back to plain TCP.
  auto c = configFromEnv(envOf({{"DOCKER_HOST", "tcp://h:2376"}, {"DOCKER_CERT_PATH", dir + "-missing"}}));
  EXPECT_FALSE(c);
  EXPECT_NE(c.error().find("ca.pem"), std::string::npos);

  std::system(("mkdir -p " + dir).c_str());
  // The files hold just "x" and are still accepted, so their contents are not parsed at this
  // stage.
  for (const char* f : {"ca.pem", "cert.pem", "key.pem"}) std::ofstream(dir + "/" + f) << "x";
  c = configFromEnv(envOf({{"DOCKER_HOST", "tcp://h"}, {"DOCKER_CERT_PATH", dir}}));
  ASSERT_TRUE(c) << c.error();
  // With certificates, tcp turns into https and the default port is 2376 instead of 2375.
  EXPECT_EQ(c->baseUrl, "https://h:2376");
  EXPECT_EQ(c->options.caFile, dir + "/ca.pem");
  EXPECT_EQ(c->options.clientKey, dir + "/key.pem");
  // Certificates alone do not turn on checking of the daemon; that takes DOCKER_TLS_VERIFY, as the
  // next config shows.
  EXPECT_TRUE(c->options.insecure);
  c = configFromEnv(envOf({{"DOCKER_HOST", "tcp://h"}, {"DOCKER_CERT_PATH", dir}, {"DOCKER_TLS_VERIFY", "1"}}));
  ASSERT_TRUE(c) << c.error();
  EXPECT_FALSE(c->options.insecure);

  // DOCKER_TLS_VERIFY alone takes the files from the config folder, as the
  // Docker CLI does: never plain TCP.
  c = configFromEnv(envOf({{"DOCKER_HOST", "tcp://h:2376"}, {"DOCKER_TLS_VERIFY", "1"}, {"DOCKER_CONFIG", dir}}));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->baseUrl, "https://h:2376");
  EXPECT_EQ(c->options.clientCert, dir + "/cert.pem");
  EXPECT_FALSE(c->options.insecure);
  c = configFromEnv(envOf({{"DOCKER_HOST", "tcp://h:2376"}, {"DOCKER_TLS_VERIFY", "1"}, {"HOME", dir + "-none"}}));
  EXPECT_FALSE(c);
  EXPECT_NE(c.error().find(dir + "-none/.docker/ca.pem"), std::string::npos) << c.error();
}

TEST(EngineVersionTest, Negotiation) {
  EXPECT_EQ(negotiatedVersion("1.41"), "1.41");
  // The result is capped at 1.41, lower versions are taken as they are, and a daemon that names
  // none gets 1.24.
  EXPECT_EQ(negotiatedVersion("1.51"), "1.41");
  EXPECT_EQ(negotiatedVersion("1.40"), "1.40");
  EXPECT_EQ(negotiatedVersion("1.9"), "1.9");
  EXPECT_EQ(negotiatedVersion(""), "1.24");
  // Parts compare as numbers, 9 < 41; compared as text, "1.9" would come after "1.41". Missing
  // parts count as zero.
  EXPECT_LT(compareVersions("1.9", "1.41"), 0);
  EXPECT_EQ(compareVersions("1.41", "1.41.0"), 0);
}

TEST(EngineErrorTest, DaemonMessages) {
  // The JSON message is preferred, then the body without its final newline, then the bare status.
  EXPECT_EQ(daemonError(404, R"({"message":"No such container: c2"})"),
            "Error response from daemon: No such container: c2");
  EXPECT_EQ(daemonError(500, "plain text\n"), "Error response from daemon: plain text");
  EXPECT_EQ(daemonError(502, ""), "Error response from daemon: status 502");
}

TEST(EngineSecretsTest, RegistryCredentialsOfBothHeaders) {
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // Nothing to hide in the empty config the push endpoint is always sent.
  EXPECT_EQ(registryAuthSecrets(registryAuth("", "")), std::vector<std::string>{});

  // The secret can surface in three forms: the whole header, the plain password, and the Base64 of
  // "user:password" as config files store it.
  std::string auth = registryAuth("ci", "pw-1234");
  auto found = registryAuthSecrets(auth);
  EXPECT_NE(std::find(found.begin(), found.end(), auth), found.end());
  EXPECT_NE(std::find(found.begin(), found.end(), "pw-1234"), found.end());
  EXPECT_NE(std::find(found.begin(), found.end(), util::base64Encode("ci:pw-1234")), found.end());

  // X-Registry-Config: a map of auth configs by registry, tokens included.
  std::string config = util::base64Encode(
      R"({"reg.example":{"username":"u","password":"first-pw"},"other":{"identitytoken":"id-token-9"}})", true);
  found = registryAuthSecrets(config);
  for (const char* want : {"first-pw", "id-token-9"})
    EXPECT_NE(std::find(found.begin(), found.end(), want), found.end()) << want;
  util::Scrubber s;
  for (const auto& f : found) s.add(f);
  // The encoded config is itself among the secrets, so it too collapses to three stars.
  EXPECT_EQ(s("denied: first-pw / id-token-9 / " + config), "denied: *** / *** / ***");
  // A value that is not Base64 JSON is hidden whole.
  EXPECT_EQ(sorted(registryAuthSecrets("not base64!")), std::vector<std::string>{"not base64!"});
}

TEST(EngineTest, UnreachableDaemonIsReportedPlainly) {
  auto c = configFromEnv(envOf({{"DOCKER_HOST", "unix:///nonexistent/tarnwick.sock"}}));
  // The config is valid although the socket does not exist; that shows up at the first call.
  ASSERT_TRUE(c);
  Engine e(*c, [](const http::Options& o) { return std::make_unique<http::Client>(o); });
  auto r = e.call(http::Request{}, "/images/json");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(e.failure(r),
            "Cannot connect to the Docker daemon at unix:///nonexistent/tarnwick.sock. Is the docker daemon running?");
  EXPECT_TRUE(r.unreachable);
  // With no version from a daemon or the environment, the path uses 1.41, not the 1.24 chosen for
  // a daemon that reports an empty version.
  EXPECT_EQ(e.target("/x", {{"a", "b c"}}), "/v1.41/x?a=b+c");
}

}  // namespace
}  // namespace docker
