/*
 * Exercises the HTTP client against a scripted loopback server, checking both what the caller gets
 * back and what went over the wire. A typical test scripts a Server with replies, fills in a
 * Request, calls perform on a Client and compares the result with the requests the server
 * recorded. Proxy settings of the host are switched off for the whole process at start-up, and the
 * proxy test puts its own values in place for a while. Limits are set through a free function and
 * nothing here puts the old ones back, so a test that depends on particular values must set them
 * before perform.
 */
#include "http/client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>

#include "test_server.hpp"
#include "util/exit.hpp"

using testing_http::Reply;
using testing_http::Server;

namespace {

// Its constructor runs during static initialisation, before the tests, so a proxy configured on
// the host cannot get between the client and the loopback server. Both spellings are set because
// either one may be read.
struct NoProxy {
  NoProxy() {
    setenv("NO_PROXY", "*", 1);
    setenv("no_proxy", "*", 1);
  }
};
NoProxy noProxy;

// The two escapers differ on purpose: a path segment writes a space as %20 and keeps ":", "&" and
// "=", while a query writes it as "+" and escapes those three. Text outside ASCII goes byte by
// byte, so the UTF-8 pair c3 a9 becomes %C3%A9.
TEST(HttpEscape, PathSegmentsQueriesAndPairs) {
  EXPECT_EQ(http::escapePathSegment("feature/x y"), "feature%2Fx%20y");
  EXPECT_EQ(http::escapePathSegment("a+b:c@d$e&f=g;h,i~j"), "a+b:c@d$e&f=g;h,i~j");
  EXPECT_EQ(http::escapePathSegment("..?#%"), "..%3F%23%25");
  EXPECT_EQ(http::escapePathSegment("\xc3\xa9"), "%C3%A9");
  EXPECT_EQ(http::escapeQuery("acme:feature/x y&z=1"), "acme%3Afeature%2Fx+y%26z%3D1");
  // Names are escaped like values, so "a b" becomes "a+b", and the pairs keep the order in which
  // they were given.
  EXPECT_EQ(http::encodeQuery({{"state", "open"}, {"head", "o:b"}, {"a b", ""}}), "state=open&head=o%3Ab&a+b=");
  EXPECT_EQ(http::encodeQuery({}), "");
}

TEST(HttpClient, ReusesOneConnectionAndSendsAuthAndAgent) {
  // Replies are handed out in request order, so the three requests below get 200, 404 and 201.
  Server srv(
      {Server::json(200, "{\"a\":1}", "X-Thing: yes\r\n"), Server::json(404, "{}"), Server::json(201, "created")});
  http::Client c;
  http::Request get;
  get.url = srv.url("/one?x=1");
  get.bearer = "tok";
  get.headers.push_back({"Accept", "application/vnd.github.v3+json"});
  auto r1 = c.perform(get);
  ASSERT_TRUE(r1.ok) << r1.error;
  EXPECT_EQ(r1.response.status, 200);
  EXPECT_EQ(r1.response.body, "{\"a\":1}");
  EXPECT_EQ(r1.response.header("x-thing"), "yes");

  http::Request basic;
  basic.url = srv.url("/two");
  basic.basicAuth = std::make_pair("morvane", "pw");
  auto r2 = c.perform(basic);
  ASSERT_TRUE(r2.ok);
  EXPECT_EQ(r2.response.status, 404);  // a status is not a transport error

  http::Request post;
  post.method = "POST";
  post.url = srv.url("/three");
  post.body = "{\"body\":\"hi\"}";
  auto r3 = c.perform(post);
  ASSERT_TRUE(r3.ok);
  EXPECT_EQ(r3.response.status, 201);

  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 3u);
  // No reply in the script asks the server to close, so three requests over one accepted
  // connection show that the client kept it and used it again.
  EXPECT_EQ(srv.connections(), 1);
  EXPECT_NE(seen[0].head.find("GET /one?x=1 HTTP/1.1"), std::string::npos);
  EXPECT_NE(seen[0].head.find("Authorization: Bearer tok"), std::string::npos);
  EXPECT_NE(seen[0].head.find("User-Agent: tarnwick/"), std::string::npos);
  // The encoded part is the base64 form of "morvane:pw", the name and password joined by a colon.
  EXPECT_NE(seen[1].head.find("Authorization: Basic bW9ydmFuZTpwdw=="), std::string::npos);
  EXPECT_EQ(seen[1].head.find("Bearer"), std::string::npos);  // nothing carried over from the first request
  EXPECT_NE(seen[2].head.find("POST /three"), std::string::npos);
  EXPECT_EQ(seen[2].body, "{\"body\":\"hi\"}");
}

TEST(HttpClient, TransportFailuresNameTheRequest) {
  http::Limits l;
  // A failed connection may be tried again, so the wait between tries is kept to about a
  // millisecond.
  l.backoffMs = 1;
  http::setLimits(l);
  int port;
  {
    Server gone({});
    port = std::stoi(gone.url().substr(17));
  }
  http::Client c;
  http::Request req;
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  auto r = c.perform(req);
  EXPECT_FALSE(r.ok);
  // rfind from position 0 can match only at the start, so this checks a prefix without searching
  // the whole text.
  EXPECT_EQ(r.error.rfind("Get \"" + req.url + "\": ", 0), 0u) << r.error;

  // Connection closed in the middle of the body: an error, but the status is kept.
  Server cut({{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[{\"sha\":", true}});
  // The reply announces 100 bytes, delivers 8 and closes. The status line had already been parsed
  // by then, which is why the result can hold both an error and a 200.
  req.url = cut.url("/cut");
  r = c.perform(req);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.response.status, 200);

  // No response at all.
  Server empty({{"", true}});
  // One scripted reply is enough even if the client tries again: with the script used up, the
  // server records the request and closes without a byte, so a later try ends the same way.
  req.url = empty.url("/empty");
  r = c.perform(req);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("Empty reply"), std::string::npos) << r.error;
}

TEST(HttpClient, RefusesHeaderInjectionAndOtherSchemes) {
  Server srv({Server::json(200, "{}")});
  http::Client c;
  http::Request req;
  req.url = srv.url("/");
  // Sent as it stands, the line break would end the Authorization header and make the rest a
  // header of its own.
  req.bearer = "tok\r\nX-Evil: 1";
  auto r = c.perform(req);
  EXPECT_FALSE(r.ok);
  // Emptied so that the next refusal can come only from the header value, where a bare line feed
  // must be enough.
  req.bearer.clear();
  req.headers.push_back({"X-A", "v\nX-Evil: 1"});
  EXPECT_FALSE(c.perform(req).ok);
  // The refusal has to come before anything is sent, so the server must not have recorded a
  // request.
  EXPECT_TRUE(srv.seen().empty());

  http::Request file;
  file.url = "file:///etc/passwd";
  r = c.perform(file);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.response.body.empty());
}

TEST(HttpClient, StreamsBodyInChunksAndStopsEarly) {
  std::string big(300000, 'x');
  Server srv({{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big},
              {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big, true}});
  http::Client c;
  http::Request req;
  req.url = srv.url("/big");
  // Both counters are captured by reference, so they and the callbacks that use them must outlive
  // the perform calls.
  size_t total = 0, chunks = 0;
  long status = 0;
  req.onHeaders = [&](long s, const std::vector<http::Header>&) { status = s; };
  req.onBody = [&](std::string_view chunk) {
    total += chunk.size();
    ++chunks;
    return true;
  };
  auto r = c.perform(req);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(status, 200);
  EXPECT_EQ(total, big.size());
  // More than one call shows that the 300000 bytes are passed on as they arrive and not gathered
  // first.
  EXPECT_GT(chunks, 1u);
  // With onBody set, the callback is the only place the body goes; the response keeps no copy.
  EXPECT_TRUE(r.response.body.empty());

  total = 0;
  // Returning false ends the transfer. The full length was announced, so the client has to tell
  // this stop from a connection that was cut.
  req.onBody = [&](std::string_view chunk) {
    total += chunk.size();
    return false;
  };
  r = c.perform(req);
  EXPECT_TRUE(r.ok) << r.error;  // stopping on purpose is not a failure
  EXPECT_LT(total, big.size());
}

TEST(HttpClient, ChunkedUpload) {
  Server srv({Server::json(200, "{}")});
  http::Client c;
  http::Request req;
  req.method = "POST";
  req.url = srv.url("/up");
  int calls = 0;
  // Returns the number of bytes put into buf, with 0 for the end. The first three calls see calls
  // as 0, 1 and 2 and write 'b', 'c' and 'd', because the increment comes before the letter is
  // formed; the fourth sees 3 and finishes.
  req.upload = [&](char* buf, size_t len) -> long {
    if (calls++ == 3) return 0;
    buf[0] = 'a' + calls;
    return 1;
  };
  auto r = c.perform(req);
  ASSERT_TRUE(r.ok) << r.error;
  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].head.find("Transfer-Encoding: chunked"), std::string::npos);
  // The server keeps chunked bodies raw, so each one-byte read shows up as its own chunk of size
  // 1, followed by the closing chunk of size 0.
  EXPECT_EQ(seen[0].body, "1\r\nb\r\n1\r\nc\r\n1\r\nd\r\n0\r\n\r\n");
}

}  // namespace

namespace {

// Sets environment variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  // A null value removes the variable. The old state is saved first, with nullopt for "was not
  // set", so that restoring can tell an unset variable from an empty one.
  void set(const char* name, const char* value) {
    const char* old = getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  // Undone in reverse, because one variable may be set more than once. If http_proxy is cleared
  // and then given a URL, the second entry goes back to "unset" first and the first entry then
  // brings back the value from before the test.
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
      else unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(HttpClient, ProxiesFromTheEnvironment) {
  for (const char* var : {"http_proxy", "HTTP_PROXY"}) {
    Server proxy({Server::json(200, "{\"via\":\"proxy\"}")});
    ScopedEnv env;
    // The process-wide "*" has to go, or the proxy would be bypassed. Both spellings of the proxy
    // variable are cleared so that each round depends on the one it sets, and REQUEST_METHOD is
    // cleared because it makes HTTP_PROXY be ignored.
    env.set("NO_PROXY", nullptr);
    env.set("no_proxy", nullptr);
    env.set("http_proxy", nullptr);
    env.set("HTTP_PROXY", nullptr);
    env.set("REQUEST_METHOD", nullptr);
    env.set(var, proxy.url().c_str());
    http::Client c;
    http::Request req;
    // Names under .invalid do not resolve, so an answer can come only through the proxy.
    req.url = "http://api.example.invalid/repos/a/b";
    auto r = c.perform(req);
    ASSERT_TRUE(r.ok) << var << ": " << r.error;
    EXPECT_EQ(r.response.body, "{\"via\":\"proxy\"}");
    auto seen = proxy.seen();
    ASSERT_EQ(seen.size(), 1u);
    // A request to a proxy carries the whole URL in its first line, where a direct one has only
    // the path.
    EXPECT_EQ(seen[0].head.rfind("GET http://api.example.invalid/repos/a/b HTTP/1.1", 0), 0u) << seen[0].head;
  }
  // NO_PROXY still wins, and a CGI environment ignores HTTP_PROXY.
  for (const char* guard : {"NO_PROXY", "REQUEST_METHOD"}) {
    Server target({Server::json(200, "{\"via\":\"direct\"}")});
    ScopedEnv env;
    env.set("no_proxy", nullptr);
    env.set("http_proxy", nullptr);
    env.set("NO_PROXY", nullptr);
    env.set("REQUEST_METHOD", nullptr);
    // The proxy address is not the target's, so a request that followed it would miss the scripted
    // "direct" answer.
    env.set("HTTP_PROXY", "http://127.0.0.1:1");
    // Each round sets just one guard, so the direct answer is owed to that guard alone.
    env.set(guard, std::string(guard) == "NO_PROXY" ? "127.0.0.1" : "GET");
    http::Client c;
    http::Request req;
    req.url = target.url("/direct");
    auto r = c.perform(req);
    ASSERT_TRUE(r.ok) << guard << ": " << r.error;
    EXPECT_EQ(r.response.body, "{\"via\":\"direct\"}");
  }
}

TEST(HttpClient, WhatACallbackThrowsIsThrownAfterLibcurlReturns) {
  // A fatal entry in a body callback must not unwind through libcurl's C
  // frames; it comes out of perform, and the client stays usable.
  Server srv({Server::json(200, "{\"n\":1}"), Server::json(200, "{\"n\":2}"), Server::json(200, "{\"n\":3}"),
              Server::json(200, "{}")});
  http::Client c;
  http::Request req;
  req.url = srv.url("/x");
  // Each callback throws a status of its own, 3, 4 and then 5, so an exception left over from an
  // earlier perform would show up as the wrong number.
  req.onBody = [](std::string_view) -> bool { throw util::ExitRequest{3}; };
  int status = 0;
  try {
    c.perform(req);
  } catch (const util::ExitRequest& e) {
    status = e.status;
  }
  EXPECT_EQ(status, 3);

  // Cleared so that the header callback is the only one left to throw.
  req.onBody = nullptr;
  req.onHeaders = [](long, const std::vector<http::Header>&) { throw util::ExitRequest{4}; };
  status = 0;
  try {
    c.perform(req);
  } catch (const util::ExitRequest& e) {
    status = e.status;
  }
  EXPECT_EQ(status, 4);

  http::Request upload;
  upload.method = "POST";
  upload.url = srv.url("/up");
  // Throws before giving any data. If the request ends without its last chunk, the server drops
  // the connection and takes no reply for it, so the final check looks at the status and not at a
  // particular body.
  upload.upload = [](char*, size_t) -> long { throw util::ExitRequest{5}; };
  status = 0;
  try {
    c.perform(upload);
  } catch (const util::ExitRequest& e) {
    status = e.status;
  }
  EXPECT_EQ(status, 5);

  http::Request plain;
  plain.url = srv.url("/after");
  auto r = c.perform(plain);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.response.status, 200);
}

}  // namespace

namespace {

// Fast back-off; everything else at its defaults unless a test says otherwise.
http::Limits quick(int retries = 2) {
  http::Limits l;
  l.retries = retries;
  l.vaultRetries = retries;
  l.backoffMs = 1;
  return l;
}

// Each line in headers must end with its own CRLF, since the blank line that ends the head is
// added straight after them. The length is worked out from body, so the connection can stay open
// for the next request.
Reply status(int code, const std::string& headers = "", const std::string& body = "") {
  return {"HTTP/1.1 " + std::to_string(code) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
          headers + "\r\n" + body};
}

}  // namespace

// Which answers are asked again, how often, and what the caller finally sees.
TEST(HttpRetry, AnswersWorthAnotherTry) {
  // The reset header holds an absolute time in Unix seconds. One second ahead is worth waiting
  // for, while an hour ahead is beyond what the client will wait.
  std::string soon = std::to_string(std::time(nullptr) + 1);
  std::string late = std::to_string(std::time(nullptr) + 3600);
  struct Case {
    const char* name;
    std::string method;
    http::Request::Retry policy;
    int retries;
    // Often holds one reply more than should be used: after 503, 504 and 502 a 200 is ready, so a
    // client that tried once too often would report 200 and four requests instead of 502 and
    // three.
    std::vector<Reply> replies;
    int requests;
    long finalStatus;
    const char* note;  // part of Result::note, or ""
  } cases[] = {
      {"502 then 200", "GET", http::Request::Retry::Auto, 2, {status(502), status(200, "", "ok")}, 2, 200, ""},
      {"503 504 502: gives up after two retries",
       "GET",
       http::Request::Retry::Auto,
       2,
       {status(503), status(504), status(502), status(200)},
       3,
       502,
       ""},
      {"retries off", "GET", http::Request::Retry::Auto, 0, {status(502), status(200)}, 1, 502, ""},
      {"429 with Retry-After",
       "GET",
       http::Request::Retry::Auto,
       2,
       {status(429, "Retry-After: 0\r\n"), status(200)},
       2,
       200,
       ""},
      {"GitHub rate limit, reset soon",
       "GET",
       http::Request::Retry::Auto,
       2,
       {status(403, "x-ratelimit-remaining: 0\r\nx-ratelimit-reset: " + soon + "\r\n"), status(200)},
       2,
       200,
       ""},
      {"GitHub rate limit, reset too late",
       "GET",
       http::Request::Retry::Auto,
       2,
       {status(403, "x-ratelimit-remaining: 0\r\nx-ratelimit-reset: " + late + "\r\n"), status(200)},
       1,
       403,
       "the rate limit resets at "},
      {"retries off: still says when the limit resets",
       "GET",
       http::Request::Retry::Auto,
       0,
       {status(429, "x-ratelimit-remaining: 0\r\nx-ratelimit-reset: " + late + "\r\n")},
       1,
       429,
       "the rate limit resets at "},
      {"Retry-After too long",
       "GET",
       http::Request::Retry::Auto,
       2,
       {status(503, "Retry-After: 120\r\n")},
       1,
       503,
       "in 120 s"},
      {"403 forbidden is an answer", "GET", http::Request::Retry::Auto, 2, {status(403), status(200)}, 1, 403, ""},
      {"500 is an answer outside Vault", "GET", http::Request::Retry::Auto, 2, {status(500), status(200)}, 1, 500, ""},
      {"a POST is not sent twice", "POST", http::Request::Retry::Auto, 2, {status(502), status(200)}, 1, 502, ""},
      {"Vault: 412 and 500",
       "GET",
       http::Request::Retry::Vault,
       2,
       {status(412), status(500), status(200)},
       3,
       200,
       ""},
      {"Vault: 501 is final", "GET", http::Request::Retry::Vault, 2, {status(501), status(200)}, 1, 501, ""},
  };
  for (auto& c : cases) {
    // Set for each case before its client is built, because the cases differ in their retry count.
    http::setLimits(quick(c.retries));
    Server srv(c.replies);
    http::Client client;
    http::Request req;
    req.method = c.method;
    req.url = srv.url("/r");
    req.retry = c.policy;
    if (c.method == "POST") req.body = "{}";
    auto r = client.perform(req);
    // True for the 4xx and 5xx cases too: once retries are used up or ruled out, the last answer
    // is handed over as an answer, not as an error.
    EXPECT_TRUE(r.ok) << c.name << ": " << r.error;
    EXPECT_EQ(r.response.status, c.finalStatus) << c.name;
    EXPECT_EQ(static_cast<int>(srv.seen().size()), c.requests) << c.name;
    // A case without an expected note demands that there is none, so a note that turns up in the
    // wrong place fails as well.
    if (*c.note) {
      EXPECT_NE(r.note.find(c.note), std::string::npos) << c.name << ": " << r.note;
    } else EXPECT_EQ(r.note, "") << c.name;
  }
}

// A retried answer never reaches the caller's callbacks: a stream sees one
// answer, the last.
TEST(HttpRetry, StreamsSeeOnlyTheFinalAnswer) {
  http::setLimits(quick());
  Server srv({status(502, "", "<html>bad gateway</html>"), status(200, "", "[1,2,3]")});
  http::Client client;
  http::Request req;
  req.url = srv.url("/s");
  std::vector<long> statuses;
  std::string body;
  req.onHeaders = [&](long s, const std::vector<http::Header>&) { statuses.push_back(s); };
  req.onBody = [&](std::string_view chunk) {
    body.append(chunk);
    return true;
  };
  auto r = client.perform(req);
  EXPECT_TRUE(r.ok) << r.error;
  // The 502 was received and dropped inside perform, so neither its status nor its HTML may appear
  // here.
  EXPECT_EQ(statuses, std::vector<long>{200});
  EXPECT_EQ(body, "[1,2,3]");
}

TEST(HttpRetry, ConnectionFailuresBeforeAndAfterTheAnswer) {
  http::setLimits(quick());
  int port;
  {
    Server gone({});
    port = std::stoi(gone.url().substr(17));
  }
  http::Request post;
  post.method = "POST";
  post.body = "x";
  http::Request get;
  {
    // Refused: nothing was sent, so even a POST may go again; all three fail.
    http::Client client;
    post.url = "http://127.0.0.1:" + std::to_string(port) + "/p";
    auto r = client.perform(post);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("Couldn't connect"), std::string::npos) << r.error;
  }
  {
    // Cut after part of the answer: what arrived may have been acted on.
    Server cut({{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[1,", true}, status(200, "", "[]")});
    http::Client client;
    get.url = cut.url("/cut");
    auto r = client.perform(get);
    EXPECT_FALSE(r.ok);
    // The second reply would have succeeded, so a count of 1 together with the failure shows that
    // no other try was made.
    EXPECT_EQ(cut.seen().size(), 1u);
  }
  {
    // Closed before any answer byte: a GET goes again, a POST does not.
    Server empty({{"", true}, status(200, "", "[]")});
    http::Client client;
    get.url = empty.url("/empty");
    auto r = client.perform(get);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.response.body, "[]");
    // The first request met a closed connection and the second took the "[]" reply. The POST below
    // gets the same treatment from the server but must stop at 1, because it may already have been
    // acted on.
    EXPECT_EQ(empty.seen().size(), 2u);
  }
  {
    Server empty({{"", true}, status(200)});
    http::Client client;
    post.url = empty.url("/post");
    auto r = client.perform(post);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(empty.seen().size(), 1u);
  }
}

TEST(HttpLimits, WholeBodiesAreCappedStreamsAreNot) {
  http::Limits l = quick(0);
  // The cap is 1048576 bytes and the body 3145728. With retries off, each perform sends one
  // request and takes one of the two replies.
  l.maxBody = 1 << 20;
  http::setLimits(l);
  std::string big(3 << 20, 'x');
  Server srv({status(200, "", big), status(200, "", big)});
  http::Client client;
  http::Request req;
  req.url = srv.url("/big");
  auto r = client.perform(req);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("the answer is larger than 1 MiB (TARNWICK_HTTP_MAX_BODY_MB)"), std::string::npos) << r.error;
  // What was gathered before the cap was hit may stay in the response, but not more than the cap.
  EXPECT_LE(r.response.body.size(), 1u << 20);

  size_t streamed = 0;
  // With a callback nothing piles up in memory, so the same 3 MiB answer passes in full under the
  // same cap.
  req.onBody = [&](std::string_view chunk) {
    streamed += chunk.size();
    return true;
  };
  r = client.perform(req);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(streamed, big.size());
}

TEST(HttpLimits, SilenceEndsARequest) {
  http::Limits l = quick();
  l.stallSeconds = 1;
  http::setLimits(l);
  // Headers, then nothing: the body never comes.
  Server srv({{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"}, status(200)});
  http::Client client;
  http::Request req;
  req.url = srv.url("/quiet");
  auto start = std::chrono::steady_clock::now();
  auto r = client.perform(req);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r.ok);
  std::string host = srv.url("").substr(7);
  EXPECT_NE(r.error.find("no data from " + host + " for 1 s (TARNWICK_HTTP_STALL_SECONDS)"), std::string::npos)
      << r.error;
  // Leaves room for a slow machine over the 1 s limit while still catching a client that waits
  // much longer.
  EXPECT_LT(took, std::chrono::seconds(4));
  EXPECT_EQ(srv.seen().size(), 1u);  // a stall is not retried
}

TEST(HttpClient, CaBundleFallsBackToTheHostsUsualPlace) {
  // builtIn is the path compiled into libcurl, present the files that exist on the imagined host,
  // and want the path to set, where an empty result leaves libcurl's own choice alone.
  struct Case {
    const char* builtIn;
    std::set<std::string> present;
    std::string want;
  };
  const Case cases[] = {
      // libcurl's own bundle is there: nothing to set.
      {"/etc/ssl/certs/ca-certificates.crt", {"/etc/ssl/certs/ca-certificates.crt"}, ""},
      // A Debian libcurl on Fedora: the host's bundle.
      {"/etc/ssl/certs/ca-certificates.crt", {"/etc/pki/tls/certs/ca-bundle.crt"}, "/etc/pki/tls/certs/ca-bundle.crt"},
      // The first usual place wins over later ones.
      {"/nowhere", {"/etc/ssl/cert.pem", "/etc/ssl/ca-bundle.pem"}, "/etc/ssl/ca-bundle.pem"},
      // No built-in bundle at all (a libcurl built without one).
      {nullptr, {"/etc/ssl/cert.pem"}, "/etc/ssl/cert.pem"},
      {"", {"/etc/ssl/cert.pem"}, "/etc/ssl/cert.pem"},
      // Nothing anywhere: libcurl keeps its default and reports the failure.
      {"/nowhere", {}, ""},
  };
  for (const auto& c : cases) {
    // Stands in for the file system, so the result does not depend on the machine running the
    // test. It answers only whether a path is there; the order of preference comes from
    // pickCaBundle, not from the sorted set.
    auto exists = [&c](const std::string& p) { return c.present.count(p) > 0; };
    EXPECT_EQ(http::pickCaBundle(c.builtIn, exists), c.want) << (c.builtIn ? c.builtIn : "(null)");
  }
}
