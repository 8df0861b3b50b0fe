/*
 * Runs the package index client against a loopback server and checks its requests, results, errors
 * and log lines. A test hands IndexServer a handler, builds a PackageIndex on the server's address
 * and calls its queries; the request heads then show what was sent and the captured log what was
 * reported. Answers with an unwelcome status or body come back as errors, while an index that
 * cannot be reached ends the process, so that case is tested separately.
 */
#include "versions/pypi.hpp"
#include "http/client.hpp"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "../support/fake_transport.hpp"
#include "../support/test_support.hpp"
#include "index_server.hpp"
#include "logging/logging.hpp"
#include "util/base64.hpp"

namespace versions {
namespace {

using testing::Answer;
using testing::IndexServer;

// Builds a project document in which each key has one file entry; without keys, releases is an
// empty object. Keys are inserted unescaped, so they must not contain quotes or backslashes.
std::string doc(std::initializer_list<const char*> keys) {
  std::string releases;
  for (const char* k : keys) {
    if (!releases.empty()) releases += ",";
    releases += std::string("\"") + k + "\":[{\"filename\":\"f.whl\",\"url\":\"https://x/f.whl\"}]";
  }
  return R"({"info":{"name":"demo"},"releases":{)" + releases + R"(},"urls":[]})";
}

// Captures what the main logger writes during a test.
class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logFile_ = std::tmpfile();
    logging::resetSamplingForTesting();
    logging::setOutputFd(fileno(logFile_));
  }
  // The logger goes back to standard error before the file is closed; otherwise later log lines
  // would be written to a closed descriptor.
  void TearDown() override {
    logging::setOutputFd(2);
    std::fclose(logFile_);
  }
  // Returns everything logged so far in this test. pread takes its own offset and leaves the file
  // position alone, so the logger, which writes through the same descriptor, carries on at the
  // end.
  std::string log() {
    std::fflush(logFile_);
    std::string out;
    char buf[4096];
    ssize_t n;
    off_t off = 0;
    while ((n = pread(fileno(logFile_), buf, sizeof buf, off)) > 0) {
      out.append(buf, static_cast<size_t>(n));
      off += n;
    }
    return out;
  }
  // The index keeps a pointer to the fixture's transport_, so it must not be used after the test
  // that made it.
  PackageIndex index(const std::string& url, std::string user = "", std::string pass = "") {
    return PackageIndex{"Public PyPI", url, std::move(user), std::move(pass), &transport_};
  }
  static std::vector<std::string> texts(const VersionList& l) {
    std::vector<std::string> out;
    for (const auto& v : l) out.push_back(v->ToString());
    return out;
  }

  FILE* logFile_ = nullptr;
  http::Client transport_;
};

TEST_F(IndexTest, TrailingSlashesAndEscapedNames) {
  IndexServer server([](const std::string&) { return Answer{200, doc({"1.0"})}; });
  // With no slash, one or two at the end of the base URL, the request line must be the same.
  for (std::string suffix : {"", "/", "//"}) {
    auto r = index(server.base() + suffix).GetAllReleases("demo");
    ASSERT_TRUE(r.ok()) << r.error();
  }
  ASSERT_TRUE(index(server.base()).GetAllReleases("a/../b?c#d").ok());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(reqs[i].substr(0, reqs[i].find("\r\n")), "GET /pypi/demo/json HTTP/1.1");
  // Slashes, ? and # in a package name are escaped, so the name stays one path segment and its
  // ".." cannot climb to another path. The log line keeps the name as given.
  EXPECT_EQ(reqs[3].substr(0, reqs[3].find("\r\n")), "GET /pypi/a%2F..%2Fb%3Fc%23d/json HTTP/1.1");
  EXPECT_NE(log().find("Getting versions of 'a/../b?c#d' from Public PyPI"), std::string::npos);
}

TEST_F(IndexTest, CredentialsOnlyWhenBothAreGiven) {
  IndexServer server([](const std::string&) { return Answer{200, doc({})}; });
  struct Case {
    const char* user;
    const char* pass;
    bool sent;
  };
  // A user name without a password, or the reverse, sends no Authorization header at all, not one
  // with an empty half.
  for (Case c :
       {Case{"alice", "s3cret", true}, Case{"alice", "", false}, Case{"", "s3cret", false}, Case{"", "", false}}) {
    ASSERT_TRUE(index(server.base(), c.user, c.pass).GetAllReleases("demo").ok());
    // The server stores a head before it answers, so once the call has returned, the last entry
    // belongs to that call.
    std::string head = server.requests().back();
    bool hasAuth = head.find("Authorization:") != std::string::npos;
    EXPECT_EQ(hasAuth, c.sent) << c.user << ":" << c.pass;
    if (c.sent) {
      EXPECT_NE(head.find("Authorization: Basic " + util::base64Encode("alice:s3cret")), std::string::npos);
    }
  }
  ASSERT_TRUE(index(server.base(), "alice", "s3cret").PackageExists("demo"));
  EXPECT_NE(server.requests().back().find("Authorization: Basic "), std::string::npos);
}

TEST_F(IndexTest, KeysThatEchoThePasswordOrAreNoVersionsAreLeftOut) {
  IndexServer server([](const std::string&) {
    // Each key takes a different way out. 1.1.0+s3cret2 is a valid version but repeats the
    // password in its label, s3cret2 is the password itself, and build-s3cret2 has a digit yet is
    // no version. The other two stay.
    return Answer{200, doc({"1.0.0", "s3cret2", "1.1.0+s3cret2", "build-s3cret2", "2.0.0rc1"})};
  });
  auto all = index(server.base(), "alice", "s3cret2").GetAllReleases("a");
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(texts(*all), (std::vector<std::string>{"1.0.0", "2.0.0rc1"}));
  EXPECT_EQ(log().find("s3cret2"), std::string::npos) << log();
  // The key that is no version is still reported, with the password in it replaced by ***, so the
  // log explains the gap without giving the password away.
  EXPECT_NE(log().find("Could not parse version build-***"), std::string::npos) << log();
}

TEST_F(IndexTest, QueriesOverOneDocument) {
  IndexServer server([](const std::string& path) {
    if (path == "/pypi/a/json") return Answer{200, doc({"1.1.0", "1.0.0", "1.1.0rc1", "no-digits"})};
    if (path == "/pypi/b/json") return Answer{200, doc({"2.0.0dev3", "1.9.0", "2.0.0rc1"})};
    if (path == "/pypi/c/json") return Answer{200, doc({"1.0.0post1", "1.0.0post2", "1.0.0"})};
    return Answer{200, R"({"info":{"name":"e"},"releases":{},"urls":[]})"};
  });
  auto pypi = index(server.base());
  auto all = pypi.GetAllReleases("a");
  ASSERT_TRUE(all.ok());
  // Releases come back in ascending rank whatever their order in the document. A key without
  // digits is skipped and logged, and does not fail the call.
  EXPECT_EQ(texts(*all), (std::vector<std::string>{"1.0.0", "1.1.0rc1", "1.1.0"}));
  EXPECT_NE(log().find("Could not parse version no-digits of a"), std::string::npos);

  struct Match {
    int64_t major, minor, patch;
    const char* phase;
    const char* expected;  // nullptr: none
  };
  // The phase must match exactly. An empty phase asks for the plain release, so 1.1.0 is found and
  // not 1.1.0rc1, and RC does not match rc.
  for (Match m : {Match{1, 1, 0, "rc", "1.1.0rc1"}, Match{1, 1, 0, "", "1.1.0"}, Match{1, 2, 0, "rc", nullptr},
                  Match{1, 2, 0, "", nullptr}, Match{1, 1, 0, "RC", nullptr}}) {
    auto r = pypi.GetLatestVersionMatching("a", m.major, m.minor, m.patch, m.phase);
    ASSERT_TRUE(r.ok());
    if (m.expected) {
      ASSERT_TRUE(*r);
      EXPECT_EQ((*r)->ToString(), m.expected);
    } else {
      EXPECT_FALSE(*r) << (*r)->ToString();
    }
  }

  auto nonDev = pypi.GetLatestNonDevVersion("b");
  ASSERT_TRUE(nonDev.ok() && *nonDev);
  // 2.0.0dev3 has the higher number and would win by rank, but dev versions are passed over, which
  // leaves rc1 ahead of 1.9.0.
  EXPECT_EQ((*nonDev)->ToString(), "2.0.0rc1");
  auto post = pypi.GetLatestVersionWithPhase("c", "post");
  ASSERT_TRUE(post.ok() && *post);
  EXPECT_EQ((*post)->ToString(), "1.0.0post2");
  auto plain = pypi.GetLatestVersionWithoutPhase("c", "post");
  ASSERT_TRUE(plain.ok() && *plain);
  // 1.0.0 is the one release here without the post phase.
  EXPECT_EQ((*plain)->ToString(), "1.0.0");

  auto empty = pypi.GetAllReleases("e");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  // A project with no releases is a success with no version in it. Callers must therefore check
  // two things: that the call worked, and that it found something.
  for (auto r : {pypi.GetLatestVersionWithPhase("e", "dev"), pypi.GetLatestNonDevVersion("e"),
                 pypi.GetLatestVersionMatching("e", 0, 0, 0, "")}) {
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(*r);
  }
}

TEST_F(IndexTest, FailedAnswers) {
  // The 502 answers are asked again; quickly here.
  const http::Limits saved = http::limits();
  http::Limits fast = saved;
  fast.backoffMs = 1;
  fast.maxBody = 1 << 20;  // the project document is parsed as it arrives: no cap applies to it
  http::setLimits(fast);
  // At 413 bytes this page is over the size up to which an unexpected body is logged; the 299 and
  // 300 byte answers below mark the exact edge.
  const std::string bigHtml = "<html>" + std::string(400, 'x') + "</html>";
  // The return type is spelled out because the handler returns braced lists, from which a lambda
  // cannot deduce one.
  IndexServer server([&](const std::string& path) -> Answer {
    if (path == "/pypi/missing/json") return {404, "{\"message\":\"Not Found\"}"};
    if (path == "/simple/missing/") return {404, "Not Found"};  // unknown to the Simple API too
    // The blanks and the newline around this body are missing from the expected log text, so the
    // body is trimmed before it is logged.
    if (path == "/pypi/html500/json") return {500, "  <html><body>Internal Server Error</body></html>\n"};
    if (path == "/pypi/json401/json") return {401, R"({"releases":{}})"};
    if (path == "/pypi/big500/json") return {500, bigHtml};
    if (path == "/pypi/html200/json") return {200, "\n<html>maintenance</html>\n"};
    if (path == "/pypi/big200/json") return {200, bigHtml};
    if (path == "/pypi/shape/json") return {200, R"({"releases":["1.0"]})"};
    if (path == "/pypi/b299/json") return {200, std::string(299, 'x')};
    if (path == "/pypi/b300/json") return {200, std::string(300, 'x')};
    if (path == "/pypi/e299/json") return {502, std::string(299, 'x')};
    if (path == "/pypi/e300/json") return {502, std::string(300, 'x')};
    if (path == "/pypi/huge/json")
      return {200, "{\"releases\":{\"1.0\":[]},\"x\":\"" + std::string(2 << 20, 'x') + "\"}"};
    // Any other path, such as truncated, promises 1000 bytes and then closes the connection early.
    // The status has already arrived as 200, so the failure shows up while the body is read.
    return {0, "", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"releases\":{\"1.0\":[]"};
  });
  auto pypi = index(server.base());
  struct Case {
    const char* pkg;
    std::string error;
    std::string logged;  // the unexpected body as logged, empty when not shown
    bool exists;         // PackageExists looks at the status alone
  };
  const Case cases[] = {
      {"missing", "package does not exist", "", false},
      {"html500", "Public PyPI answered with HTTP status 500", "<html><body>Internal Server Error</body></html>",
       false},
      {"json401", "Public PyPI answered with HTTP status 401", R"({"releases":{}})", false},
      {"big500", "Public PyPI answered with HTTP status 500", "", false},
      {"html200", "Could not parse versions from Public PyPI", "<html>maintenance</html>", true},
      {"big200", "Could not parse versions from Public PyPI", "", true},
      {"shape", "Could not parse versions from Public PyPI", R"({"releases":["1.0"]})", true},
      {"b299", "Could not parse versions from Public PyPI", std::string(299, 'x'), true},
      {"b300", "Could not parse versions from Public PyPI", "", true},
      {"e299", "Public PyPI answered with HTTP status 502", std::string(299, 'x'), false},
      {"e300", "Public PyPI answered with HTTP status 502", "", false},
      {"truncated", "Could not read versions from Public PyPI- Get \"" + server.base() + "/pypi/truncated/json\": ", "",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pkg);
    // The log grows over the whole test, so its length is noted first and just the text added for
    // this package is searched.
    size_t before = log().size();
    auto all = pypi.GetAllReleases(c.pkg);
    auto latest = pypi.GetLatestVersionMatching(c.pkg, 1, 0, 0, "");
    // Only the start is compared, as the truncated case ends in transport text that the table
    // leaves open. Both queries must report the same failure.
    for (const std::string* err : {&all.error(), &latest.error()}) EXPECT_EQ(err->substr(0, c.error.size()), c.error);
    EXPECT_TRUE(!all.ok() && !latest.ok());
    std::string added = log().substr(before);
    if (!c.logged.empty()) {
      EXPECT_NE(added.find("Server response was unexpected:"), std::string::npos) << added;
      EXPECT_NE(added.find("\t" + c.logged + "\n"), std::string::npos) << added;
    } else {
      // A body that is too long, or was not read in full, is left out together with its heading,
      // not cut short.
      EXPECT_EQ(added.find("Server response was unexpected:"), std::string::npos) << added;
    }
    // Existence follows the status, so an unreadable body with status 200 still counts as an
    // existing package, while 401, 500 and 502 count as absent.
    EXPECT_EQ(pypi.PackageExists(c.pkg), c.exists);
  }
  EXPECT_NE(log().find("Checking if 'missing' exists on Public PyPI"), std::string::npos);
  // The answer carries 2 MiB of filler, twice the maxBody set above, and must still parse.
  auto huge = pypi.GetAllReleases("huge");
  ASSERT_TRUE(huge) << huge.error();
  ASSERT_EQ(huge->size(), 1u);
  EXPECT_EQ((*huge)[0]->ToString(), "1.0");
  http::setLimits(saved);
}

TEST_F(IndexTest, ExistsOnlyOnOk) {
  IndexServer server([](const std::string& path) {
    // The body is not JSON on purpose: PackageExists must not try to parse it.
    return path == "/pypi/there/json" ? Answer{200, "not even json"} : Answer{404, ""};
  });
  EXPECT_TRUE(index(server.base()).PackageExists("there"));
  EXPECT_FALSE(index(server.base()).PackageExists("gone"));
}

// This is a plain TEST, outside IndexTest, so the logger is not redirected to the fixture's
// temporary file.
TEST(IndexFatal, UnreachableIndexEndsTheProcess) {
  // Port 1 on loopback refuses connections.
  http::Client transport;
  auto pypi = PackageIndex{"Morvane PyPI", "http://127.0.0.1:1/", "u", "p", &transport};
  // Unlike an error status, a refused connection does not come back as an error result: the
  // process exits with status 1. PackageExists does the same instead of answering false, so an
  // outage is not taken for a missing package.
  EXPECT_EXIT_REQUEST((void)pypi.GetAllReleases("demo"), 1,
                      "Could not retrieve versions from Morvane PyPI - Get \"http://127.0.0.1:1/pypi/demo/json\": ");
  EXPECT_EXIT_REQUEST(pypi.PackageExists("demo"), 1, "Could not retrieve versions from Morvane");
}

TEST(PackageIndex, ConstructorsAndHostNames) {
  testsupport::FakeTransport transport;
  auto pub = NewPublicPyPI(transport, "http://pub.example:8080/");
  auto priv = NewInternalPyPI(transport, "https://priv.example/simple", "u", "p");
  // The index holds the address of the transport it was given, so that transport has to outlive
  // it.
  EXPECT_EQ(pub.Http, &transport);
  EXPECT_EQ(priv.Http, &transport);
  EXPECT_EQ(pub.Name, "Public PyPI");
  EXPECT_EQ(pub.projectUrl("x"), "http://pub.example:8080/pypi/x/json");
  EXPECT_TRUE(pub.Username.empty() && pub.Password.empty());
  EXPECT_EQ(priv.Name, "Morvane PyPI");
  // A path in the base URL is kept, and pypi/x/json is added after it.
  EXPECT_EQ(priv.projectUrl("x"), "https://priv.example/simple/pypi/x/json");
  EXPECT_EQ(priv.Username, "u");
  EXPECT_EQ(priv.Password, "p");

  struct Host {
    const char* url;
    const char* host;
  };
  // The host comes out without scheme, login, port, path or IPv6 brackets, and an address with no
  // scheme is accepted as well.
  for (Host h : {Host{"https://pypi.org", "pypi.org"}, Host{"http://127.0.0.1:8080/x", "127.0.0.1"},
                 Host{"https://user:pw@idx.example:443/", "idx.example"}, Host{"http://[::1]:9000", "::1"},
                 Host{"pypi.org/", "pypi.org"}}) {
    EXPECT_EQ((PackageIndex{"n", h.url, "", ""}.hostName()), h.host) << h.url;
  }
}

TEST(SelectLatest, EmptyGivesNoneAndOtherwiseTheListsOwnRecord) {
  VersionList none;
  EXPECT_FALSE(selectLatest(none));
  // rc10 must beat rc2, which a comparison as text would get wrong. It stands in the middle, so
  // taking the first or last entry would fail too.
  VersionList list{*NewVersion("1.0.0rc2"), *NewVersion("1.0.0rc10"), *NewVersion("0.9")};
  VersionPtr rc10 = list[1];
  // This compares pointers, so an equal copy would not pass: the result has to be the list's own
  // record, and changes made through it reach the list.
  EXPECT_EQ(selectLatest(list), rc10);
}

}  // namespace
}  // namespace versions
