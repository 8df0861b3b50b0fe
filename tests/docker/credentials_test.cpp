/*
 * Follows a registry login from image name to request header: an image name yields a key, the key
 * is looked up in the client's config.json and its credential helpers, and the login found is
 * encoded for the daemon. The LookupTest cases write a config into a temporary directory and
 * answer helper calls from a table, so they start no process. HelperProcessTest covers the other
 * half by running real shell scripts found through PATH. A lookup can end in a login, in no login
 * with an empty error text, or in an error, and the tests keep these three apart.
 */
#include "docker/credentials.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "../support/test_support.hpp"
#include "docker/engine.hpp"
#include "util/base64.hpp"

namespace docker {
namespace {

using testsupport::TempDir;
using testsupport::writeFile;

// The part before the first slash is a registry if it has a dot or a colon or is "localhost";
// otherwise the image is on Docker Hub. So "acme/widget:1" goes to the Hub, while
// "registry:5000/widget" gives "registry:5000". docker.io and index.docker.io both fold into the
// Hub key.
TEST(RegistryKeyTest, FromImageName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ubuntu", kDockerHubAuthKey},
      {"ubuntu:22.04", kDockerHubAuthKey},
      {"acme/widget:1", kDockerHubAuthKey},
      {"library/ubuntu@sha256:abc", kDockerHubAuthKey},
      {"docker.io/acme/widget", kDockerHubAuthKey},
      {"index.docker.io/acme/widget:2", kDockerHubAuthKey},
      // A port without a slash is a tag: "localhost" on Docker Hub.
      {"localhost:5000", kDockerHubAuthKey},
      {"localhost/widget", "localhost"},
      {"localhost:5000/widget:1", "localhost:5000"},
      {"127.0.0.1:41591/acme/widget:abc", "127.0.0.1:41591"},
      {"ghcr.io/acme/widget@sha256:abc", "ghcr.io"},
      {"registry:5000/widget", "registry:5000"},
      {"my.registry/a/b/c:1", "my.registry"},
      {"[::1]:5000/widget", "[::1]:5000"},
  };
  for (const auto& [image, key] : cases) EXPECT_EQ(registryKeyOf(image), key) << image;
}

// The scheme and everything from the first slash of the path are cut, but the port stays, since it
// is part of a registry's identity.
TEST(RegistryKeyTest, HostOfUrlKeys) {
  EXPECT_EQ(hostOfAuthKey("https://127.0.0.1:5000/v2/"), "127.0.0.1:5000");
  EXPECT_EQ(hostOfAuthKey("http://ghcr.io"), "ghcr.io");
  EXPECT_EQ(hostOfAuthKey("ghcr.io/v1/"), "ghcr.io");
  EXPECT_EQ(hostOfAuthKey("ghcr.io"), "ghcr.io");
}

TEST(ClientConfigDirTest, DockerConfigThenHome) {
  const auto& env = testsupport::envOf;
  EXPECT_EQ(clientConfigDir(env({{"DOCKER_CONFIG", "/cfg"}, {"HOME", "/home/jane"}})), "/cfg");
  // An empty DOCKER_CONFIG counts as unset, so the directory is HOME plus "/.docker".
  EXPECT_EQ(clientConfigDir(env({{"DOCKER_CONFIG", ""}, {"HOME", "/home/jane"}})), "/home/jane/.docker");
  // Without HOME the password database names the home directory.
  EXPECT_FALSE(clientConfigDir(env({})).empty());
}

// A helper double: records each call and answers from a table by program.
struct FakeHelpers {
  // Keyed by the full program name, with the "docker-credential-" prefix that the config leaves
  // out.
  std::map<std::string, HelperOutcome> answers;
  std::vector<std::pair<std::string, std::string>> calls;
  // The returned function holds a pointer to this object, which must outlive it. Answers are
  // looked up at call time, so a test may change them between lookups.
  CredentialHelper runner() {
    return [this](const std::string& program, const std::string& input) {
      calls.emplace_back(program, input);
      auto it = answers.find(program);
      if (it != answers.end()) return it->second;
      // Gives the same failure text as the real runner does for a program that is not on PATH.
      HelperOutcome missing;
      missing.failure = "executable file not found in $PATH";
      return missing;
    };
  }
};

// Models a helper that ran to its end; failure stays untouched because a nonzero status is not a
// failure to run.
HelperOutcome answered(int status, std::string output) {
  HelperOutcome h;
  h.started = true;
  h.status = status;
  h.output = std::move(output);
  return h;
}

std::string b64(const std::string& s) { return util::base64Encode(s); }

class LookupTest : public ::testing::Test {
 protected:
  // Each call overwrites config.json, so one test can go through several configs. The answers and
  // recorded calls in helpers carry over from one lookup to the next.
  CredentialLookup lookup(const nlohmann::json& config, const std::string& key = "reg.example:5000") {
    writeFile(dir / "config.json", config.dump());
    return lookupCredentials(key, dir.path(), helpers.runner());
  }
  TempDir dir;
  FakeHelpers helpers;
};

TEST_F(LookupTest, HelperForTheRegistryThenStoreThenAuths) {
  helpers.answers["docker-credential-per"] = answered(0, R"({"ServerURL":"x","Username":"per","Secret":"p1"})");
  helpers.answers["docker-credential-store"] = answered(0, R"({"Username":"store","Secret":"p2"})");
  // Present in all three lookups below, so a login from a helper shows precedence and not just a
  // lack of other entries.
  nlohmann::json auths = {{"reg.example:5000", {{"auth", b64("file:p3")}}}};

  auto r = lookup({{"credHelpers", {{"reg.example:5000", "per"}}}, {"credsStore", "store"}, {"auths", auths}});
  ASSERT_TRUE(r.ok() && *r) << r.error();
  EXPECT_EQ((*r)->username, "per");
  EXPECT_EQ((*r)->password, "p1");
  // The address is the key that was looked up, not the "x" that the helper sent as ServerURL.
  EXPECT_EQ((*r)->serverAddress, "reg.example:5000");
  // The helper gets the server address on its input, nothing more.
  EXPECT_EQ(helpers.calls,
            (std::vector<std::pair<std::string, std::string>>{{"docker-credential-per", "reg.example:5000"}}));

  // A credHelpers entry for another registry does not apply, so the general credsStore is asked.
  r = lookup({{"credHelpers", {{"other.example", "per"}}}, {"credsStore", "store"}, {"auths", auths}});
  ASSERT_TRUE(r.ok() && *r) << r.error();
  EXPECT_EQ((*r)->username, "store");

  // An empty credsStore counts as unset. That leaves auths, where the decoded "file:p3" splits
  // into user and password.
  r = lookup({{"credHelpers", {{"other.example", "per"}}}, {"credsStore", ""}, {"auths", auths}});
  ASSERT_TRUE(r.ok() && *r) << r.error();
  EXPECT_EQ((*r)->username, "file");
  EXPECT_EQ((*r)->password, "p3");
  EXPECT_EQ(r.error(), "");
}

TEST_F(LookupTest, AHelperWithoutALoginMeansNoneAndAuthsAreNotConsulted) {
  helpers.answers["docker-credential-store"] = answered(1, "credentials not found in native keychain\n");
  auto r = lookup({{"credsStore", "store"}, {"auths", {{"reg.example:5000", {{"auth", b64("file:p3")}}}}}});
  // This condition holds for a failed lookup as well as for one without a login; the empty error
  // text on the next line is what rules out a failure.
  EXPECT_FALSE(r.ok() && *r);
  EXPECT_EQ(r.error(), "");

  // A helper may also exit with 0 and send empty fields, which again means no login.
  helpers.answers["docker-credential-store"] = answered(0, R"({"Username":"","Secret":""})");
  r = lookup({{"credsStore", "store"}});
  EXPECT_FALSE(r.ok() && *r);
  EXPECT_EQ(r.error(), "");
}

TEST_F(LookupTest, IdentityTokens) {
  // The user name "<token>" marks the secret as an identity token. The marker itself must not come
  // through as a user name, hence the empty username and password below.
  helpers.answers["docker-credential-store"] = answered(0, R"({"Username":"<token>","Secret":"refresh-tok"})");
  auto r = lookup({{"credsStore", "store"}});
  ASSERT_TRUE(r.ok() && *r) << r.error();
  EXPECT_EQ((*r)->identityToken, "refresh-tok");
  EXPECT_EQ((*r)->username, "");
  EXPECT_EQ((*r)->password, "");

  // What docker login writes for a registry that hands out a token: user with
  // an empty password in auth, and the token beside it.
  r = lookup({{"auths", {{"reg.example:5000", {{"auth", b64("jane:")}, {"identitytoken", "tok2"}}}}}});
  ASSERT_TRUE(r.ok() && *r) << r.error();
  EXPECT_EQ((*r)->identityToken, "tok2");
}

TEST_F(LookupTest, AuthEntries) {
  struct Case {
    nlohmann::json auths;
    std::string user, password;
  };
  // The decoded auth text is split at its first colon, so "jane:pa:ss" gives the password "pa:ss".
  // In the last row the URL key sorts before the exact one in the JSON object, so taking the first
  // entry whose host fits would wrongly yield "url".
  const std::vector<Case> cases = {
      // auth wins over the separate fields; a password may hold colons.
      {{{"reg.example:5000", {{"auth", b64("jane:pa:ss")}, {"username", "x"}, {"password", "y"}}}}, "jane", "pa:ss"},
      {{{"reg.example:5000", {{"username", "jane"}, {"password", "pw"}}}}, "jane", "pw"},
      // A key written as a URL counts for its host; the exact key comes first.
      {{{"https://reg.example:5000/v2/", {{"auth", b64("url:pw")}}}}, "url", "pw"},
      {{{"https://reg.example:5000", {{"auth", b64("url:pw")}}}, {"reg.example:5000", {{"auth", b64("exact:pw")}}}},
       "exact",
       "pw"},
  };
  for (const auto& c : cases) {
    auto r = lookup({{"auths", c.auths}});
    ASSERT_TRUE(r.ok() && *r) << c.auths.dump() << ": " << r.error();
    EXPECT_EQ((*r)->username, c.user) << c.auths.dump();
    EXPECT_EQ((*r)->password, c.password) << c.auths.dump();
  }
  // Other registries, and an entry with nothing in it, give nothing.
  for (const nlohmann::json& auths : {nlohmann::json{{"reg.example:5001", {{"auth", b64("a:b")}}}},
                                      nlohmann::json{{"reg.example", {{"auth", b64("a:b")}}}},
                                      nlohmann::json{{"reg.example:5000", nlohmann::json::object()}}}) {
    // The port has to match too: neither "reg.example:5001" nor a bare "reg.example" serves
    // "reg.example:5000".
    auto r = lookup({{"auths", auths}});
    EXPECT_FALSE(r.ok() && *r) << auths.dump();
    EXPECT_EQ(r.error(), "") << auths.dump();
  }
  // Docker Hub is filed under its URL.
  auto r = lookup({{"auths", {{kDockerHubAuthKey, {{"auth", b64("hub:pw")}}}}}}, kDockerHubAuthKey);
  ASSERT_TRUE(r.ok() && *r) << r.error();
  EXPECT_EQ((*r)->serverAddress, kDockerHubAuthKey);
}

TEST_F(LookupTest, NoConfigIsNoLogin) {
  auto r = lookupCredentials("reg.example:5000", dir / "absent", helpers.runner());
  EXPECT_FALSE(r.ok() && *r);
  EXPECT_EQ(r.error(), "");
  // An empty directory name stands for no config directory and is treated like a missing one,
  // without running a helper.
  r = lookupCredentials("reg.example:5000", "", helpers.runner());
  EXPECT_FALSE(r.ok() && *r);
  EXPECT_EQ(r.error(), "");
  EXPECT_TRUE(helpers.calls.empty());
}

TEST_F(LookupTest, ClearErrorsThatNeverRepeatASecret) {
  helpers.answers["docker-credential-broken"] = answered(3, "keychain locked\nmore detail\n");
  helpers.answers["docker-credential-garbage"] = answered(0, "Secret=hunter2 not json");
  helpers.answers["docker-credential-half"] = answered(0, R"({"Username":"jane","Secret":42,"x":"hunter2"})");
  // The state left by a timeout: the helper did start, and 137 is 128 + 9 for SIGKILL. The error
  // must quote the failure text rather than the status.
  HelperOutcome slow;
  slow.started = true;
  slow.status = 137;
  slow.failure = "no answer within 60 s";
  helpers.answers["docker-credential-slow"] = slow;

  struct Case {
    nlohmann::json config;
    std::string error;
  };
  // The braces around "a", "b" build a JSON array, since nlohmann::json makes an object only from
  // pairs that start with a string. The text without a colon is valid Base64, so it fails at the
  // split into user and password, not at decoding.
  const std::vector<Case> cases = {
      {{{"credsStore", "missing"}}, "docker-credential-missing: executable file not found in $PATH"},
      {{{"credsStore", "broken"}}, "docker-credential-broken get exited with status 3: keychain locked"},
      {{{"credsStore", "garbage"}},
       "docker-credential-garbage get gave an answer that is not a JSON object with Username and Secret"},
      {{{"credsStore", "half"}},
       "docker-credential-half get gave an answer that is not a JSON object with Username and Secret"},
      {{{"credsStore", "slow"}}, "docker-credential-slow get: no answer within 60 s"},
      {{{"credsStore", "../../tmp/x"}}, "invalid credential helper name \"../../tmp/x\""},
      {{{"credsStore", 7}}, "/config.json: credsStore is not a string"},
      {{{"credHelpers", {{"reg.example:5000", true}}}}, "/config.json: credHelpers.reg.example:5000 is not a string"},
      {{{"credHelpers", "x"}}, "/config.json: credHelpers is not an object"},
      {{{"auths", {{"reg.example:5000", {{"auth", "not base64!"}}}}}},
       "/config.json: auths[\"reg.example:5000\"].auth is not the Base64 form of user:password"},
      {{{"auths", {{"reg.example:5000", {{"auth", b64("no-colon-hunter2")}}}}}},
       "/config.json: auths[\"reg.example:5000\"].auth is not the Base64 form of user:password"},
      {{{"auths", {{"reg.example:5000", {{"password", 5}}}}}},
       "/config.json: auths[\"reg.example:5000\"].password is not a string"},
      {{{"auths", {"a", "b"}}}, "/config.json: auths is not an object"},
      {nlohmann::json::array(), "/config.json is not a JSON object"},
  };
  for (const auto& c : cases) {
    auto r = lookup(c.config);
    EXPECT_FALSE(r.ok() && *r) << c.config.dump();
    // A substring match, because messages about the config begin with the path of the temporary
    // directory.
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.config.dump() << " gave: " << r.error();
    EXPECT_EQ(r.error().find("hunter2"), std::string::npos) << r.error();
  }
  // Only names without a slash were run.
  for (const auto& [program, input] : helpers.calls) EXPECT_EQ(program.find('/'), std::string::npos) << program;

  // Truncated JSON gets the same message as valid JSON of the wrong type, with no parser detail
  // added.
  writeFile(dir / "config.json", "{\"auths\": {");
  auto r = lookupCredentials("reg.example:5000", dir.path(), helpers.runner());
  // The slash operator joins the directory and the rest of the message into one string, so this
  // compares the whole error text.
  EXPECT_EQ(r.error(), dir / "config.json is not a JSON object");
}

TEST(RegistryAuthTest, ConfigLoginsCarryTheServerAddress) {
  // A length divisible by four shows that the padding is kept. If decoding fails, "null" still
  // parses, so the test reports a mismatch instead of throwing.
  auto decode = [](const std::string& h) {
    EXPECT_EQ(h.size() % 4, 0u);
    auto d = util::base64Decode(h, true);
    EXPECT_TRUE(d);
    return nlohmann::json::parse(d.value_or("null"));
  };
  RegistryCredentials c{"jane", "pw+/", "", "127.0.0.1:5000"};
  EXPECT_EQ(decode(registryAuth(c)),
            nlohmann::json({{"username", "jane"}, {"password", "pw+/"}, {"serveraddress", "127.0.0.1:5000"}}));
  // With an identity token, the user name is left out of the header along with the password, even
  // though "jane" is set.
  c = {"jane", "", "tok", kDockerHubAuthKey};
  EXPECT_EQ(decode(registryAuth(c)), nlohmann::json({{"identitytoken", "tok"}, {"serveraddress", kDockerHubAuthKey}}));
}

// The real runner, with scripts put on PATH.
class HelperProcessTest : public ::testing::Test {
 protected:
  // The mode must include the execute bit, or the script could not be run as a program.
  void script(const std::string& name, const std::string& body) {
    std::string path = bin / ("docker-credential-" + name);
    writeFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
  }
  TempDir bin;
  // Must stay below bin, whose path its initializer reads. The scripts' directory comes first so
  // that they are found before installed helpers, and the old PATH is kept for sleep and yes. The
  // fallback is needed because a std::string cannot be built from a null pointer.
  testsupport::EnvGuard path{
      {"PATH", bin.path() + ":" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")}};
};

TEST_F(HelperProcessTest, InputArgumentsOutputAndStatus) {
  // The input has no newline at its end, so read reports failure although it fills url. Printing
  // "$*" exposes the arguments, which is how the test sees that the helper was called with "get".
  script("echo",
         "read -r url || true\nprintf '{\"Username\":\"%s|%s\",\"Secret\":\"s\"}' \"$*\" \"$url\"\n"
         "echo on-stderr >&2\n");
  auto h = runCredentialHelper("docker-credential-echo", "127.0.0.1:5000");
  EXPECT_TRUE(h.started);
  EXPECT_EQ(h.failure, "");
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.output, R"({"Username":"get|127.0.0.1:5000","Secret":"s"})");
  // Error output is collected apart from the answer, so a chatty helper does not spoil its JSON.
  EXPECT_EQ(h.errors, "on-stderr\n");

  script("fails", "echo 'credentials not found in native keychain'\nexit 1\n");
  h = runCredentialHelper("docker-credential-fails", "x");
  EXPECT_TRUE(h.started);
  EXPECT_EQ(h.status, 1);
  EXPECT_EQ(h.output, "credentials not found in native keychain\n");

  // Exits without reading its input: no SIGPIPE for us.
  script("deaf", "exit 4\n");
  h = runCredentialHelper("docker-credential-deaf", std::string(100, 'x'));
  EXPECT_EQ(h.status, 4);

  h = runCredentialHelper("docker-credential-absent-here", "x");
  EXPECT_FALSE(h.started);
  EXPECT_EQ(h.failure, "executable file not found in $PATH");
}

TEST_F(HelperProcessTest, HangingOrFloodingHelpersAreStopped) {
  // The sleep keeps the output open after the shell is gone: the whole group goes.
  script("hang", "sleep 30 &\nsleep 30\n");
  auto t0 = std::chrono::steady_clock::now();
  auto h = runCredentialHelper("docker-credential-hang", "x", std::chrono::milliseconds(300));
  // Well below the 30 s sleeps, so waiting for either of them fails the test, yet far above the
  // 300 ms limit to allow for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_EQ(h.failure, "no answer within 300 ms");
  // 128 + 9 = 137, the status that the slow helper has in the lookup tests.
  EXPECT_EQ(h.status, 128 + SIGKILL);

  script("flood", "exec yes\n");
  // The long time limit makes sure that the size limit is what stops the endless output.
  h = runCredentialHelper("docker-credential-flood", "x", std::chrono::seconds(20));
  EXPECT_EQ(h.failure, "answer longer than 64 KiB");
  // The output may overshoot the limit by up to 4096 bytes, so at most 65536 + 4096 = 69632 are
  // kept.
  EXPECT_LE(h.output.size(), 64u * 1024 + 4096);
}

}  // namespace
}  // namespace docker
