#include "http/client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "test_server.hpp"
#include "util/exit.hpp"

using testing_http::Reply;
using testing_http::Server;

namespace {

struct NoProxy {
  NoProxy() {
    setenv("NO_PROXY", "*", 1);
    setenv("no_proxy", "*", 1);
  }
};
NoProxy noProxy;

TEST(HttpEscape, PathSegmentsQueriesAndPairs) {
  EXPECT_EQ(http::escapePathSegment("feature/x y"), "feature%2Fx%20y");
  EXPECT_EQ(http::escapePathSegment("a+b:c@d$e&f=g;h,i~j"), "a+b:c@d$e&f=g;h,i~j");
  EXPECT_EQ(http::escapePathSegment("..?#%"), "..%3F%23%25");
  EXPECT_EQ(http::escapePathSegment("\xc3\xa9"), "%C3%A9");
  EXPECT_EQ(http::escapeQuery("acme:feature/x y&z=1"), "acme%3Afeature%2Fx+y%26z%3D1");
  EXPECT_EQ(http::encodeQuery({{"state", "open"}, {"head", "o:b"}, {"a b", ""}}), "state=open&head=o%3Ab&a+b=");
  EXPECT_EQ(http::encodeQuery({}), "");
}

TEST(HttpClient, ReusesOneConnectionAndSendsAuthAndAgent) {
  Server srv({Server::json(200, "{\"a\":1}", "X-Thing: yes\r\n"), Server::json(404, "{}"),
              Server::json(201, "created")});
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
  EXPECT_EQ(srv.connections(), 1);
  EXPECT_NE(seen[0].head.find("GET /one?x=1 HTTP/1.1"), std::string::npos);
  EXPECT_NE(seen[0].head.find("Authorization: Bearer tok"), std::string::npos);
  EXPECT_NE(seen[0].head.find("User-Agent: tarnwick/"), std::string::npos);
  EXPECT_NE(seen[1].head.find("Authorization: Basic bW9ydmFuZTpwdw=="), std::string::npos);
  EXPECT_EQ(seen[1].head.find("Bearer"), std::string::npos);  // nothing carried over from the first request
  EXPECT_NE(seen[2].head.find("POST /three"), std::string::npos);
  EXPECT_EQ(seen[2].body, "{\"body\":\"hi\"}");
}

TEST(HttpClient, TransportFailuresNameTheRequest) {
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
  EXPECT_EQ(r.error.rfind("Get \"" + req.url + "\": ", 0), 0u) << r.error;

  // Connection closed in the middle of the body: an error, but the status is kept.
  Server cut({{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[{\"sha\":", true}});
  req.url = cut.url("/cut");
  r = c.perform(req);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.response.status, 200);

  // No response at all.
  Server empty({{"", true}});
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
  req.bearer = "tok\r\nX-Evil: 1";
  auto r = c.perform(req);
  EXPECT_FALSE(r.ok);
  req.bearer.clear();
  req.headers.push_back({"X-A", "v\nX-Evil: 1"});
  EXPECT_FALSE(c.perform(req).ok);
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
  EXPECT_GT(chunks, 1u);
  EXPECT_TRUE(r.response.body.empty());

  total = 0;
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
  EXPECT_EQ(seen[0].body, "1\r\nb\r\n1\r\nc\r\n1\r\nd\r\n0\r\n\r\n");
}

}  // namespace

namespace {

// Sets environment variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  void set(const char* name, const char* value) {
    const char* old = getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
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
    env.set("NO_PROXY", nullptr);
    env.set("no_proxy", nullptr);
    env.set("http_proxy", nullptr);
    env.set("HTTP_PROXY", nullptr);
    env.set("REQUEST_METHOD", nullptr);
    env.set(var, proxy.url().c_str());
    http::Client c;
    http::Request req;
    req.url = "http://api.example.invalid/repos/a/b";
    auto r = c.perform(req);
    ASSERT_TRUE(r.ok) << var << ": " << r.error;
    EXPECT_EQ(r.response.body, "{\"via\":\"proxy\"}");
    auto seen = proxy.seen();
    ASSERT_EQ(seen.size(), 1u);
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
    env.set("HTTP_PROXY", "http://127.0.0.1:1");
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
  req.onBody = [](std::string_view) -> bool { throw util::ExitRequest{3}; };
  int status = 0;
  try {
    c.perform(req);
  } catch (const util::ExitRequest& e) {
    status = e.status;
  }
  EXPECT_EQ(status, 3);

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
