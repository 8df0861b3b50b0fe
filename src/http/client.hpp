// The one HTTP client that GitHub, Vault, the package indexes and the Docker
// Engine API all use: libcurl underneath, one reused connection per Client,
// TLS verification on, proxies from the standard environment variables.
// There is no overall time-out: a slow answer that keeps moving is never cut,
// but one that goes silent (TARNWICK_HTTP_STALL_SECONDS) is, connecting gives
// up after 30 s, bodies read whole are capped (TARNWICK_HTTP_MAX_BODY_MB), and
// failures that a second try can mend are retried (TARNWICK_HTTP_RETRIES).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  // Sent when non-empty, or when sendBody is set (an empty body with a length).
  std::string body;
  bool sendBody = false;
  // Streaming upload, sent chunked: fills buf and returns the byte count, 0 at
  // the end, or -1 to abort the request.
  std::function<long(char* buf, size_t len)> upload;
  // Streaming download: receives the body chunk by chunk; return false to stop.
  // The response's body stays empty then.
  std::function<bool(std::string_view chunk)> onBody;
  // Called once the status line and headers of the final response are known.
  std::function<void(long status, const std::vector<Header>& headers)> onHeaders;
  std::optional<std::pair<std::string, std::string>> basicAuth;
  std::string bearer;
  // Which failures may be sent again. Auto: GET and HEAD are idempotent,
  // anything else changes something.
  enum class Retry {
    Auto,
    Idempotent,  // connection failures before any answer byte, 502/503/504/429, rate limits
    Unsent,      // only when the connection failed before the request went out
    Vault,       // Vault's own client: VAULT_MAX_RETRIES on 412, 429 and 5xx but 501
  };
  Retry retry = Retry::Auto;
  // Off for answers that are silent by design (a build's output, a container's wait).
  bool stallLimit = true;
};

struct Response {
  long status = 0;
  std::vector<Header> headers;
  std::string body;
  // First header of that name, compared without regard to case; "" when absent.
  std::string header(std::string_view name) const;
};

struct Options {
  std::string unixSocket;  // talk HTTP over this unix socket (Docker)
  std::string caFile;
  std::string caPath;
  std::string clientCert;
  std::string clientKey;
  bool insecure = false;  // skip TLS verification (only when a user asks)
  bool followRedirects = true;
  long timeoutMs = 0;  // limit for a whole request; 0 for none
  // For connections served by a helper behind unixSocket (an ssh child per
  // connection, for a remote Docker engine): called once a connection stands
  // and before a request goes out on it.
  std::function<util::Status()> serveConnection;
};

struct Result {
  bool ok = false;           // a response came back (whatever its status)
  std::string error;         // transport failure text when !ok
  bool unreachable = false;  // !ok because no connection could be made at all
  Response response;
  // Why a rate-limited answer was not waited for ("the rate limit resets at
  // ..."), for the caller's error text; empty otherwise.
  std::string note;
};

// The settings read from the environment, once.
struct Limits {
  long stallSeconds = 60;  // TARNWICK_HTTP_STALL_SECONDS; 0 turns the limit off
  long connectSeconds = 30;
  unsigned long long maxBody = 64ull << 20;  // TARNWICK_HTTP_MAX_BODY_MB; 0 turns the cap off
  int retries = 2;                           // TARNWICK_HTTP_RETRIES
  int vaultRetries = 2;                      // VAULT_MAX_RETRIES
  long backoffMs = 1000;                     // TARNWICK_HTTP_BACKOFF_MS (tests): first back-off
  long maxWaitSeconds = 60;                  // longest Retry-After / rate-limit reset waited for
};
const Limits& limits();
// Replaces them (tests).
void setLimits(const Limits& l);

// What the service clients send their requests through: a Client, or a
// double in tests.
class Transport {
 public:
  virtual ~Transport() = default;
  // Sends the request, and again as its retry rules allow.
  virtual Result perform(const Request& request) = 0;
};

// Makes a transport of its own (one connection) with these options.
using TransportFactory = std::function<std::unique_ptr<Transport>(const Options&)>;

class Client : public Transport {
 public:
  explicit Client(Options options = {});
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Result perform(const Request& request) override;

  const Options& options() const { return options_; }

 private:
  Options options_;
  void* curl_ = nullptr;
};

std::string userAgent();

// The CA bundle to give libcurl when its built-in one is missing on this
// host: the first of the usual system places that exists, or "" to keep the
// built-in one (or when none exists).
std::string pickCaBundle(const char* builtIn, const std::function<bool(const std::string&)>& exists);

// Go's url.PathEscape: escapes everything but unreserved characters and the
// sub-delimiters allowed in a path segment; "/" is escaped.
std::string escapePathSegment(std::string_view s);
// Go's url.QueryEscape (space becomes "+").
std::string escapeQuery(std::string_view s);
// key=value pairs joined with "&", each part escaped, in the order given.
std::string encodeQuery(const std::vector<std::pair<std::string, std::string>>& params);

// "Get", "Post", ... as Go names the method in its error texts.
std::string methodWord(std::string_view method);

}  // namespace http
