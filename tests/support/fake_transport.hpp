// An http::Transport double for command tests: answers from a table of
// routes and keeps every request it was sent, so a test can say both what a
// command asked and what it made of the answers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/client.hpp"

namespace testsupport {

struct Route {
  std::string method;  // "" matches any
  std::string url;     // the whole URL, or a prefix when it ends with '*'
  long status = 200;
  std::string body;
  std::vector<http::Header> headers;
  // Instead of the fixed answer: the answer to this request.
  std::function<http::Result(const http::Request&)> answer;
};

class FakeTransport : public http::Transport {
 public:
  explicit FakeTransport(std::vector<Route> routes = {}) : routes_(std::move(routes)) {}

  http::Result perform(const http::Request& request) override {
    sent.push_back(request);
    for (const Route& r : routes_) {
      if (!r.method.empty() && r.method != request.method) continue;
      bool prefix = !r.url.empty() && r.url.back() == '*';
      bool hit =
          prefix ? request.url.compare(0, r.url.size() - 1, r.url, 0, r.url.size() - 1) == 0 : request.url == r.url;
      if (!hit) continue;
      if (r.answer) return r.answer(request);
      http::Result result;
      result.ok = true;
      result.response.status = r.status;
      result.response.headers = r.headers;
      if (request.onHeaders) request.onHeaders(r.status, r.headers);
      if (request.onBody) request.onBody(r.body);
      else result.response.body = r.body;
      return result;
    }
    http::Result none;
    none.error = "no route for " + request.method + " " + request.url;
    none.unreachable = true;
    return none;
  }

  // Every request sent, in order (upload callbacks are not drained).
  std::vector<http::Request> sent;

 private:
  std::vector<Route> routes_;
};

// How a request authenticates, for comparing in tests: "basic user:pass",
// the Authorization header's value, or "none".
inline std::string auth(const http::Request& r) {
  if (r.basicAuth) return "basic " + r.basicAuth->first + ":" + r.basicAuth->second;
  for (const auto& h : r.headers)
    if (h.name == "Authorization") return h.value;
  return "none";
}

// A factory for Deps::http that hands out transports sharing one table and
// one record of requests.
struct SharedFake {
  explicit SharedFake(std::vector<Route> routes = {}) : fake(std::make_shared<FakeTransport>(std::move(routes))) {}
  std::shared_ptr<FakeTransport> fake;

  std::function<std::unique_ptr<http::Transport>(const http::Options&)> factory() {
    auto f = fake;
    struct Forward : http::Transport {
      std::shared_ptr<FakeTransport> to;
      http::Result perform(const http::Request& r) override { return to->perform(r); }
    };
    return [f](const http::Options&) {
      auto t = std::make_unique<Forward>();
      t->to = f;
      return std::unique_ptr<http::Transport>(std::move(t));
    };
  }
};

}  // namespace testsupport
