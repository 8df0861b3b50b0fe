// The vault group run through the tree against a Vault double: the requests
// each command sends (address from Deps or --address, the token of its own
// flag or VAULT_TOKEN), the files it leaves and how it ends.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "../support/fake_transport.hpp"
#include "../support/test_support.hpp"
#include "cmd/command.hpp"
#include "cmd/deps.hpp"
#include "cmd/vault_files.hpp"
#include "util/base64.hpp"

namespace cmd_vault_test {
namespace {

using testsupport::Route;

// Runs the vault commands against a fake Vault and checks the requests sent, the token they
// carried and the files written. The table rows go through run of the fixture, which works in a
// new temporary directory per row, so files can be named by relative path. Two tests stand apart:
// one calls dumpEach directly to see its return value, the other prepares files itself because
// replace edits what is already there.
const char* kVault = "https://vault.test";
// The secret's keys sit in the inner data, next to metadata, as in version 2 of Vault's key-value
// engine. getAll must find password and user there and not take the outer level for keys.
const char* kSecret = R"({"data":{"data":{"password":"hunter2","user":"svc"},"metadata":{"version":3}}})";

// Returns the first header whose name matches exactly, case included. The marker for a missing
// header differs from an empty value, so the login rows can demand that no token was sent at all.
std::string header(const http::Request& r, const std::string& name) {
  for (const auto& h : r.headers)
    if (h.name == name) return h.value;
  return "<none>";
}

// files names what must exist, with its content. token is compared only for requests that were
// sent, so it has no effect in the row with the unusable address.
struct Case {
  std::string name;
  std::vector<std::string> args;
  std::vector<Route> routes;
  int status;
  std::vector<std::string> requests;         // "METHOD URL", in order
  std::string token;                         // X-Vault-Token of every request
  std::map<std::string, std::string> files;  // written, below the working directory
  std::vector<std::string> logged;
  std::optional<std::string> envToken = std::nullopt;  // VAULT_TOKEN
};

// Holds no state of its own: run builds directory, environment, transport and tree anew for each
// row.
class VaultCommands : public ::testing::Test {
 protected:
  // Address and transport go into deps before the tree is built; requests and files are read once
  // the command has ended. A failed ASSERT ends this row alone, since it returns from run and the
  // caller's loop goes on.
  void run(const Case& c) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    testsupport::CwdGuard cwd(dir.path());
    // VAULT_TOKEN is set or removed for each row, so a token in the shell cannot stand in for one
    // the row leaves out.
    testsupport::EnvGuard env{
        {"VAULT_TOKEN", c.envToken}, {"GITHUB_ACTIONS", std::nullopt}, {"GITHUB_OUTPUT", std::nullopt}};
    testsupport::SharedFake fake(c.routes);
    cmd::Deps deps = cmd::Deps::fromEnvironment();
    deps.endpoints.vault = kVault;
    deps.http = fake.factory();
    auto root = cmd::buildTree(deps);
    testsupport::LogCapture log;
    EXPECT_EQ(cmd::ExecuteTree(*root, c.args), c.status) << log.text();

    std::vector<std::string> sent;
    for (const auto& r : fake.fake->sent) {
      sent.push_back(r.method + " " + r.url);
      // Checked request by request, since a dump sends several: the list first, then one per item.
      EXPECT_EQ(header(r, "X-Vault-Token"), c.token) << r.url;
      EXPECT_EQ(header(r, "X-Vault-Request"), "true");
    }
    EXPECT_EQ(sent, c.requests);
    for (const auto& [path, content] : c.files) {
      ASSERT_TRUE(std::filesystem::exists(dir / path)) << path;
      EXPECT_EQ(testsupport::readFile(dir / path), content) << path;
    }
    // Only a failing row with no files is searched. getAll and dump policies can fail and still
    // keep the items that worked, and those rows name them in files.
    if (c.files.empty() && c.status != 0) {
      // A failed read leaves nothing behind.
      for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
        ADD_FAILURE() << "left behind: " << e.path();
    }
    for (const auto& line : c.logged) EXPECT_TRUE(log.contains(line)) << line << "\n" << log.text();
  }
};

// A 403 with error texts and a 404 with an empty errors list are told apart: the first is reported
// with address and code, the second as nothing found. A leading slash in -p makes no difference to
// the address requested.
TEST_F(VaultCommands, ReadsAndTheirFailures) {
  const std::string url = std::string(kVault) + "/v1/secret/data/app";
  // The path of --address is kept, so /base ends up before /v1. In the last row ../up would leave
  // the output folder and is refused as a file name; user is still written and the run ends with
  // 1.
  const Case cases[] = {
      {"get writes the value",
       {"vault", "get", "-t", "tok", "-p", "secret/data/app", "-k", "password", "-o", "pw"},
       {{"GET", url, 200, kSecret}},
       0,
       {"GET " + url},
       "tok",
       {{"pw", "hunter2"}},
       {"Reading https://vault.test -> secret/data/app -> password", "Successfully wrote value to pw"}},
      {"the token comes from VAULT_TOKEN without --token",
       {"vault", "get", "-p", "/secret/data/app", "-k", "user", "-o", "user"},
       {{"GET", url, 200, kSecret}},
       0,
       {"GET " + url},
       "from-env",
       {{"user", "svc"}},
       {},
       "from-env"},
      {"--address wins over the address from Deps",
       {"vault", "--address", "http://127.0.0.1:8200/base", "get", "-t", "tok", "-p", "secret/data/app", "-k",
        "password", "-o", "pw"},
       {{"GET", "http://127.0.0.1:8200/base/v1/secret/data/app", 200, kSecret}},
       0,
       {"GET http://127.0.0.1:8200/base/v1/secret/data/app"},
       "tok",
       {{"pw", "hunter2"}},
       {}},
      {"a key the secret does not have",
       {"vault", "get", "-t", "tok", "-p", "secret/data/app", "-k", "nope", "-o", "pw"},
       {{"GET", url, 200, kSecret}},
       1,
       {"GET " + url},
       "tok",
       {},
       {"Key 'nope' was not one of the keys found at 'secret/data/app' on 'https://vault.test'"}},
      {"403 is reported as Vault words it",
       {"vault", "get", "-t", "tok", "-p", "secret/data/app", "-k", "password", "-o", "pw"},
       {{"GET", url, 403, R"({"errors":["permission denied"]})"}},
       1,
       {"GET " + url},
       "tok",
       {},
       {"Could not read from Vault - Error making API request.", "URL: GET " + url,
        "Code: 403. Errors:", "* permission denied"}},
      {"404 without data is nothing found",
       {"vault", "get", "-t", "tok", "-p", "secret/data/app", "-k", "password", "-o", "pw"},
       {{"GET", url, 404, R"({"errors":[]})"}},
       1,
       {"GET " + url},
       "tok",
       {},
       {"Nothing could be found at 'secret/data/app' on 'https://vault.test'"}},
      {"an unusable address fails before any request",
       {"vault", "-a", "vault.test", "get", "-t", "tok", "-p", "secret/data/app", "-k", "password"},
       {},
       1,
       {},
       "tok",
       {},
       {"Could not connect to Vault - parse \"vault.test\": missing protocol scheme"}},
      {"getAll writes one file per key",
       {"vault", "getAll", "-t", "tok", "-p", "secret/data/app", "-o", "out/all"},
       {{"GET", url, 200, kSecret}},
       0,
       {"GET " + url},
       "tok",
       {{"out/all/password", "hunter2"}, {"out/all/user", "svc"}},
       {"Successfully wrote value of password", "Successfully wrote value of user"}},
      {"getAll: a key that is no file name fails the run, the others are written",
       {"vault", "getAll", "-t", "tok", "-p", "secret/data/app", "-o", "out"},
       {{"GET", url, 200, R"({"data":{"data":{"../up":"x","user":"svc"}}})"}},
       1,
       {"GET " + url},
       "tok",
       {{"out/user", "svc"}},
       {"Could not write value of secret/data/app/../up to out/../up - \"../up\" is not a valid file name"}},
  };
  for (const auto& c : cases) run(c);
}

// Lists go out as GET with ?list=true, followed by a GET per usable key. In dump policies ../x is
// refused before a request is made for it, ops is asked for but its answer has no policy, and so
// default.hcl is the single file.
TEST_F(VaultCommands, LoginDumpsGcpKeyAndReplace) {
  const std::string v1 = std::string(kVault) + "/v1/";
  // Travels base64-encoded in private_key_data and must arrive in key.json as this plain text.
  const std::string keyJson = R"({"type":"service_account","private_key":"k"})";
  // login must send no token even with VAULT_TOKEN set, hence the value "ignored" in its first
  // row. The approles report is a comment line and then one policy per line, with no newline at
  // the end.
  const Case cases[] = {
      {"login sends the AppRole without a token and writes .token",
       {"vault", "login", "-r", "role-1", "-s", "secret-1"},
       {{"PUT", v1 + "auth/approle/login", 200, R"({"auth":{"client_token":"s.fresh","policies":["a","b"]}})"}},
       0,
       {"PUT " + v1 + "auth/approle/login"},
       "<none>",
       {{".token", "s.fresh"}},
       {"Log in was successful - granted policies: a, b", "Successfully wrote token to .token"},
       "ignored"},
      {"a refused login",
       {"vault", "login", "-r", "role-1", "-s", "secret-1"},
       {{"PUT", v1 + "auth/approle/login", 400, R"({"errors":["invalid role or secret ID"]})"}},
       1,
       {"PUT " + v1 + "auth/approle/login"},
       "<none>",
       {},
       {"could not log in - Error making API request.", "* invalid role or secret ID"}},
      {"dump approles: the dump group's token and folder",
       {"vault", "dump", "-t", "tok", "-o", "roles", "approles"},
       {{"GET", v1 + "auth/approle/role?list=true", 200, R"({"data":{"keys":["ci"]}})"},
        {"GET", v1 + "auth/approle/role/ci", 200,
         R"({"data":{"token_num_uses":10,"token_ttl":600,"token_max_ttl":600,"policies":["p1","p2"]}})"}},
       0,
       {"GET " + v1 + "auth/approle/role?list=true", "GET " + v1 + "auth/approle/role/ci"},
       "tok",
       {{"roles/ci", "# Number of uses: 10. Token TTL (secs): 600. Max Token TTL (secs): 600\np1\np2"}},
       {"Listing https://vault.test -> auth/approle/role"}},
      {"dump policies: one bad item fails the run, the others are written",
       {"vault", "dump", "policies", "--out", "pol"},
       {{"GET", v1 + "sys/policies/acl?list=true", 200, R"({"data":{"keys":["default","../x","ops"]}})"},
        {"GET", v1 + "sys/policies/acl/default", 200, R"({"data":{"policy":"path \"a\" {}"}})"},
        {"GET", v1 + "sys/policies/acl/ops", 200, R"({"data":{}})"}},
       1,
       {"GET " + v1 + "sys/policies/acl?list=true", "GET " + v1 + "sys/policies/acl/default",
        "GET " + v1 + "sys/policies/acl/ops"},
       "from-env",
       {{"pol/default.hcl", "path \"a\" {}"}},
       {"Could not write report - \"../x\" is not a valid file name",
        "Could not write report - the answer for policy \"ops\" holds no policy text"},
       "from-env"},
      {"gcpKey decodes the key",
       {"vault", "gcpKey", "-t", "tok", "--proj", "p1", "-r", "deployer", "-o", "key.json"},
       {{"GET", v1 + "gcp/p1/key/deployer", 200,
         R"({"data":{"private_key_data":")" + util::base64Encode(keyJson) + R"("}})"}},
       0,
       {"GET " + v1 + "gcp/p1/key/deployer"},
       "tok",
       {{"key.json", keyJson}},
       {"Successfully wrote service account key to key.json"}},
      {"gcpKey without key data",
       {"vault", "gcpKey", "-t", "tok", "--proj", "p1", "-r", "deployer", "-o", "key.json"},
       {{"GET", v1 + "gcp/p1/key/deployer", 200, R"({"data":{}})"}},
       1,
       {"GET " + v1 + "gcp/p1/key/deployer"},
       "tok",
       {},
       {"Could not decode the service account key - the answer holds no private_key_data"}},
  };
  for (const auto& c : cases) run(c);
}

// The dump loop hands its verdict back to the command instead of ending the
// run itself, so the caller still closes what it opened.
TEST(VaultDumpEach, ReturnsTheStatusOfTheItems) {
  testsupport::TempDir dir;
  testsupport::CwdGuard cwd(dir.path());
  testsupport::SharedFake fake(
      {{"GET", std::string(kVault) + "/v1/list/here?list=true", 200, R"({"data":{"keys":["a","b"]}})"}});
  testsupport::LogCapture log;
  // In the pass with b the callback fails for that key and dumpEach must return 1; in the other
  // pass no key matches and it must return 0. Both passes use the same list route.
  for (const std::string bad : {"", "b"}) {
    SCOPED_TRACE(bad);
    std::vector<std::string> seen;
    int status = cmd::dumpEach(fake.factory(), kVault, "tok", "out", "list/here", [&](const std::string& name) {
      seen.push_back(name);
      // Both branches need one type, so the failure is turned into a util::Status explicitly; a
      // default one means success.
      return name == bad ? util::Status(util::fail("disk full")) : util::Status();
    });
    EXPECT_EQ(status, bad.empty() ? 0 : 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  }
  EXPECT_TRUE(log.contains("Could not write report - disk full")) << log.text();
}

// Does its own setup instead of using run, since the files must exist beforehand and two commands
// share one tree and one log.
TEST_F(VaultCommands, ReplaceRewritesTheFileOrLeavesItAsItWas) {
  testsupport::TempDir dir;
  testsupport::CwdGuard cwd(dir.path());
  testsupport::EnvGuard env{{"VAULT_TOKEN", std::nullopt}, {"GITHUB_ACTIONS", std::nullopt}};
  // In a placeholder the last segment is the key and the rest the path: /secret/data/app/user
  // reads the key user at /secret/data/app.
  testsupport::writeFile(dir / "app.env", "A=${/secret/data/app/user}\nB=${/secret/data/app/password}\n");
  testsupport::SharedFake fake({{"GET", std::string(kVault) + "/v1/secret/data/app", 200, kSecret},
                                {"GET", std::string(kVault) + "/v1/secret/data/gone", 404, "{}"}});
  cmd::Deps deps = cmd::Deps::fromEnvironment();
  deps.endpoints.vault = kVault;
  deps.http = fake.factory();
  auto root = cmd::buildTree(deps);
  testsupport::LogCapture log;
  EXPECT_EQ(cmd::ExecuteTree(*root, {"vault", "replace", "-t", "tok", "-f", "app.env"}), 0) << log.text();
  EXPECT_EQ(testsupport::readFile(dir / "app.env"), "A=svc\nB=hunter2\n");
  // Without this check the loop below would pass on an empty list. The number of requests is left
  // open, so reading the path shared by both placeholders once or twice makes no difference.
  ASSERT_FALSE(fake.fake->sent.empty());
  for (const auto& r : fake.fake->sent) EXPECT_EQ(header(r, "X-Vault-Token"), "tok");

  // A path Vault does not know leaves the file as it was.
  testsupport::writeFile(dir / "other.env", "C=${/secret/data/gone/key}\n");
  EXPECT_EQ(cmd::ExecuteTree(*root, {"vault", "replace", "-t", "tok", "-f", "other.env"}), 1);
  EXPECT_TRUE(log.contains("Nothing could be found at '/secret/data/gone' on 'https://vault.test'")) << log.text();
  // The placeholder must still be there as written: a failed lookup may neither blank it nor cut
  // the file short.
  EXPECT_EQ(testsupport::readFile(dir / "other.env"), "C=${/secret/data/gone/key}\n");
}

}  // namespace
}  // namespace cmd_vault_test
