// The package's own client over the shared HTTP client: request URLs, the
// token header, redirects, and errors worded like Vault's own client's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/client.hpp"
#include "util/result.hpp"
#include "vault/json.hpp"

namespace vault {

struct ParsedAddress {
  std::string origin;  // scheme://host[:port]
  std::string path;    // path part of the address, may be empty
};

// The parts of a usable address, otherwise the reason it is not.
util::Result<ParsedAddress> parseAddress(std::string_view address);

// The request URL for an API path: /v1/ joined to it, the result cleaned of
// repeated slashes, each segment escaped.
std::string requestUrl(const ParsedAddress& address, std::string_view apiPath, std::string_view query = {});

// The outcome of one request.
struct Reply {
  enum class Kind { Error, Nothing, Answer };
  Kind kind = Kind::Nothing;
  std::string error;  // Kind::Error
  Value answer;       // Kind::Answer: the whole decoded answer (an object, or null)
};

// Vault's shape for a failed answer: URL, status code, the "errors" list (or
// the raw body when it holds none).
std::string responseError(std::string_view method, std::string_view url, long status, std::string_view namespacePath,
                          std::string_view body);

// Turns a received answer into a Reply. `write` follows the rules for writes:
// a 404 is an error even when it carries data.
Reply interpret(std::string_view method, std::string_view url, const http::Result& result, bool write);

// Checks that the members this package reads have the kinds it expects.
util::Status checkAnswer(const Value& answer);

class Client {
 public:
  // Fatal "Could not connect to Vault - %s" when the address is unusable.
  Client(const std::string& address, http::TransportFactory http);

  void setToken(std::string token) { token_ = std::move(token); }

  Reply read(std::string_view path);
  Reply list(std::string_view path);
  Reply write(std::string_view path, std::string body);

 private:
  Reply perform(std::string method, std::string url, std::string body, bool write);

  ParsedAddress address_;
  http::TransportFactory http_;
  http::Options options_;
  std::string token_;
};

}  // namespace vault
