/*
 * Talks to Vault over HTTP: it turns an address and an API path into a URL, sends the request and
 * sorts what comes back into an error, nothing or a decoded answer. The constructor fixes the
 * address and the transport options from the environment. Reads, lists and writes then meet in
 * perform, which adds the token, follows redirects itself and hands the last response to
 * interpret. Error texts pass through the scrubber on the way out, since a URL or a body may
 * repeat the token.
 */
#include "vault/client.hpp"

#include "logging/format.hpp"
#include "logging/logging.hpp"
#include "util/endpoints.hpp"
#include "util/files.hpp"
#include "util/scrub.hpp"
#include "util/strings.hpp"

namespace vault {
namespace {

// The hop counter starts at 0, so one call hands the transport at most eleven requests: the first
// and ten redirects.
constexpr int kMaxRedirects = 10;
// Vault's own client gives a request a minute by default.
constexpr long kDefaultTimeoutMs = 60'000;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// An empty text counts as blank too.
bool blank(std::string_view s) {
  for (char c : s)
    if (!isSpace(c)) return false;
  return true;
}

// Go's strconv.ParseBool.
std::optional<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

// VAULT_CLIENT_TIMEOUT: whole seconds, or a number with the unit ms, s, m or h.
std::optional<long> parseTimeoutMs(std::string_view s) {
  size_t digits = 0;
  while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
  // Nine digits fit even a 32-bit long, so std::stol below can't throw. The whole rest must be a
  // unit, so "90" gives 90000 and "2m" gives 120000, but "1.5s" and "1h30m" are refused.
  if (digits == 0 || digits > 9) return std::nullopt;
  long n = std::stol(std::string(s.substr(0, digits)));
  std::string_view unit = s.substr(digits);
  if (unit.empty() || unit == "s") return n * 1000;
  if (unit == "ms") return n;
  if (unit == "m") return n * 60'000;
  if (unit == "h") return n * 3'600'000;
  return std::nullopt;
}

// `expected` brings its own article, as in "an object"; the article for the kind that was found is
// chosen here.
util::Error kindError(const char* member, const Value& v, const char* expected) {
  return util::fail(std::string("cannot decode the answer: ") + member + " is " +
                    (v.kind == Value::Kind::Array || v.kind == Value::Kind::Object ? "an " : "a ") + kindName(v.kind) +
                    ", not " + expected);
}

}  // namespace

util::Result<ParsedAddress> parseAddress(std::string_view address) {
  // The address is quoted, so a control character in it shows up escaped in the message.
  auto bad = [&](const std::string& why) { return util::fail("parse " + util::goQuote(address) + ": " + why); };
  // Runs over the whole address before it is split, so the path is covered as well as the host.
  for (char c : address) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return bad("net/url: invalid control character in URL");
    if (c == ' ') return bad("invalid character \" \" in host name");
  }
  size_t sep = address.find("://");
  if (sep == std::string_view::npos || sep == 0) return bad("missing protocol scheme");
  std::string scheme = util::lower(address.substr(0, sep));
  if (scheme != "http" && scheme != "https") return bad("unsupported protocol scheme " + util::goQuote(scheme));
  std::string_view rest = address.substr(sep + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view host = rest.substr(0, end);
  std::string_view path = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  if (!path.empty() && path[0] != '/') path = {};  // a query or fragment on the address carries nothing
  if (size_t q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  // Skips user information for the checks below, though the origin keeps it. Without this, the
  // colon in "user:pw@h" would make "pw@h" look like a port.
  std::string_view hostOnly = host.substr(host.rfind('@') == std::string_view::npos ? 0 : host.rfind('@') + 1);
  if (hostOnly.empty()) return bad("missing host");
  // A port, when given, is decimal digits.
  size_t colon = hostOnly.rfind(':');
  // A colon before the closing bracket belongs to an IPv6 literal: "[::1]" has no port, while
  // "[::1]:8200" does. An empty port, as in "h:", passes the digit test.
  size_t bracket = hostOnly.rfind(']');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    std::string_view port = hostOnly.substr(colon + 1);
    for (char c : port)
      if (c < '0' || c > '9') return bad("invalid port " + util::goQuote(hostOnly.substr(colon)) + " after host");
  }
  return ParsedAddress{scheme + "://" + std::string(host), std::string(path)};
}

std::string requestUrl(const ParsedAddress& address, std::string_view apiPath, std::string_view query) {
  // address.path is empty or starts with a slash, so the joined path starts with one as well. The
  // loop below counts on that when it skips the first character.
  std::string joined = address.path + "/v1/" + std::string(apiPath);
  std::string clean = util::cleanPath(joined);
  std::string url = address.origin;
  size_t i = 0;
  // At the top of each round i stands on a slash and j on the next one or the end. Segments are
  // escaped one by one so that the slashes between them remain separators.
  while (i < clean.size()) {
    size_t j = clean.find('/', i + 1);
    if (j == std::string::npos) j = clean.size();
    url += '/';
    url += http::escapePathSegment(std::string_view(clean).substr(i + 1, j - i - 1));
    i = j;
  }
  // The query is appended as it is, so the caller must have escaped it.
  if (!query.empty()) {
    url += '?';
    url += query;
  }
  return url;
}

std::string responseError(std::string_view method, std::string_view url, long status, std::string_view namespacePath,
                          std::string_view body) {
  std::vector<std::string> errors;
  bool raw = false;
  auto parsed = parseJson(body);
  // A body that isn't JSON, or is JSON of another kind such as an array, is shown raw. A null or
  // an object without "errors" is not: it gives the "Errors" heading with an empty list.
  if (!parsed || !(parsed->isObject() || parsed->isNull())) {
    raw = true;
  } else if (const Value* list = parsed->find("errors"); list && !list->isNull()) {
    if (!list->isArray()) {
      raw = true;
    } else {
      for (const auto& e : list->items) {
        if (e.isString()) {
          errors.push_back(e.text);
        } else if (e.isNull()) {
          // A null entry counts as an empty message and still gets its "* " line.
          errors.emplace_back();
        } else {
          // One entry of another kind switches to the raw body, and the messages gathered so far
          // go unused.
          raw = true;
          break;
        }
      }
    }
  }
  std::string out = "Error making API request.\n\n";
  if (!namespacePath.empty()) out += "Namespace: " + std::string(namespacePath) + "\n";
  out += "URL: " + std::string(method) + " " + std::string(url) + "\n";
  out += "Code: " + std::to_string(status) + ". " + (raw ? "Raw Message" : "Errors") + ":\n\n";
  if (raw) {
    out += body;
  } else {
    for (size_t k = 0; k < errors.size(); ++k) {
      if (k) out += '\n';
      out += "* " + errors[k];
    }
  }
  return out;
}

// Missing and null members pass, so code that reads the answer must still test for them. A null
// answer passes as a whole.
util::Status checkAnswer(const Value& answer) {
  if (answer.isNull()) return {};
  if (!answer.isObject()) return kindError("the answer", answer, "an object");
  if (const Value* data = answer.find("data"); data && !data->isNull() && !data->isObject())
    return kindError("data", *data, "an object");
  if (const Value* warnings = answer.find("warnings"); warnings && !warnings->isNull()) {
    if (!warnings->isArray()) return kindError("warnings", *warnings, "an array");
  }
  if (const Value* auth = answer.find("auth"); auth && !auth->isNull()) {
    if (!auth->isObject()) return kindError("auth", *auth, "an object");
    if (const Value* token = auth->find("client_token"); token && !token->isNull() && !token->isString())
      return kindError("auth.client_token", *token, "a string");
    if (const Value* policies = auth->find("policies"); policies && !policies->isNull()) {
      if (!policies->isArray()) return kindError("auth.policies", *policies, "an array");
      // Null entries are let through, so a reader of the policies can't take each one to be a
      // string.
      for (const auto& p : policies->items)
        if (!p.isString() && !p.isNull()) return kindError("an entry of auth.policies", p, "a string");
    }
  }
  return {};
}

// The order of the tests matters: transport failure, failing status, blank body, undecodable body,
// and last the special rules for 404.
Reply interpret(std::string_view method, std::string_view url, const http::Result& result, bool write) {
  Reply reply;
  auto error = [&](std::string e) {
    reply.kind = Reply::Kind::Error;
    reply.error = std::move(e);
    return reply;
  };
  if (!result.ok) return error(result.error);
  const auto& resp = result.response;
  long status = resp.status;
  // Redirect statuses that perform did not follow are not failures here; their body is read like
  // that of a 2xx. 404 is held back because its body decides the outcome.
  bool failed = status < 200 || status >= 400;
  if (failed && status != 404) {
    return error(responseError(method, url, status, resp.header("X-Vault-Namespace"), resp.body));
  }
  // Comes before the 404 rules, so a 404 with a blank body is Nothing, for a write too. Parsing an
  // empty body would give an error instead.
  if (blank(resp.body)) {
    reply.kind = Reply::Kind::Nothing;
    return reply;
  }
  auto parsed = parseJson(resp.body);
  if (!parsed) return error(parsed.error());
  if (auto st = checkAnswer(*parsed); !st) return error(st.error());
  if (status == 404) {
    // A 404 counts as an answer only when it carries data or warnings (a
    // deleted KV version does); a write fails on it either way.
    const Value* data = parsed->find("data");
    const Value* warnings = parsed->find("warnings");
    // An empty object or list doesn't count: {"data":{}} on a 404 ends as Nothing for a read,
    // while {"data":null,"warnings":["x"]} is an Answer.
    bool carries = (data && data->isObject() && !data->members.empty()) ||
                   (warnings && warnings->isArray() && !warnings->items.empty());
    if (write) return error(responseError(method, url, status, resp.header("X-Vault-Namespace"), resp.body));
    if (!carries) {
      reply.kind = Reply::Kind::Nothing;
      return reply;
    }
  }
  reply.kind = Reply::Kind::Answer;
  reply.answer = std::move(*parsed);
  return reply;
}

Client::Client(const std::string& address, http::TransportFactory http) : http_(std::move(http)) {
  auto& log = logging::InitLogger();
  auto parsed = parseAddress(address);
  // The next line dereferences the result, so this relies on Fatalf not returning.
  if (!parsed) log.Fatalf("Could not connect to Vault - %s", parsed.error());
  address_ = std::move(*parsed);
  // The standard Vault client variables for TLS; verification stays on unless asked.
  options_.caFile = util::env("VAULT_CACERT");
  options_.caPath = util::env("VAULT_CAPATH");
  options_.clientCert = util::env("VAULT_CLIENT_CERT");
  options_.clientKey = util::env("VAULT_CLIENT_KEY");
  // util::env gives "" for an unset variable, so unset and empty alike leave the default in place.
  // A value that can't be parsed is fatal rather than ignored.
  if (std::string skip = util::env("VAULT_SKIP_VERIFY"); !skip.empty()) {
    auto v = parseBool(skip);
    if (!v) log.Fatalf("Could not connect to Vault - %s", "could not parse VAULT_SKIP_VERIFY");
    options_.insecure = *v;
  }
  options_.timeoutMs = kDefaultTimeoutMs;
  if (std::string timeout = util::env("VAULT_CLIENT_TIMEOUT"); !timeout.empty()) {
    auto ms = parseTimeoutMs(timeout);
    if (!ms) log.Fatalf("Could not connect to Vault - %s", "could not parse VAULT_CLIENT_TIMEOUT");
    options_.timeoutMs = *ms;
  }
  // Redirects are followed here, not by the transport, so that the token is
  // never sent from https to plain http.
  options_.followRedirects = false;
}

Reply Client::read(std::string_view path) { return perform("GET", requestUrl(address_, path), {}, false); }

// Listing is a GET with a query parameter, not a method of its own.
Reply Client::list(std::string_view path) { return perform("GET", requestUrl(address_, path, "list=true"), {}, false); }

Reply Client::write(std::string_view path, std::string body) {
  return perform("PUT", requestUrl(address_, path), std::move(body), true);
}

// Sends one request and the redirects that follow from it. `url` is the state carried from hop to
// hop; method and body stay the same throughout.
Reply Client::perform(std::string method, std::string url, std::string body, bool write) {
  // Checked before a transport is made, so nothing is sent with such a token. The message names
  // the header but not its value. Tab is allowed.
  for (char c : token_) {
    auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7F) {
      // A line break would start a header of its own.
      Reply reply;
      reply.kind = Reply::Kind::Error;
      reply.error =
          http::methodWord(method) + " " + util::goQuote(url) + ": invalid header field value for \"X-Vault-Token\"";
      return reply;
    }
  }
  // One transport, with the options read from the environment, per request
  // and the redirects it is sent on.
  std::unique_ptr<http::Transport> transport = http_(options_);
  // The request is built anew on each round, so a redirected write carries its headers and body
  // again.
  for (int hop = 0;; ++hop) {
    http::Request req;
    req.method = method;
    req.url = url;
    // Reads and lists are retried as Vault's own client does; a write (a
    // login) only when it never left.
    req.retry = write ? http::Request::Retry::Unsent : http::Request::Retry::Vault;
    req.headers.push_back({"X-Vault-Request", "true"});
    if (!token_.empty()) req.headers.push_back({"X-Vault-Token", token_});
    if (write) {
      req.headers.push_back({"Content-Type", "application/json"});
      // Copied, not moved, because a further hop needs the body again.
      req.body = body;
      req.sendBody = true;
    }
    http::Result r = transport->perform(req);
    long status = r.response.status;
    std::string location = r.response.header("Location");
    // 307 and 308 keep the method and body, which is what this loop does. Other statuses, a
    // missing Location and a redirect past the limit go to interpret.
    if (r.ok && (status == 307 || status == 308) && !location.empty() && hop < kMaxRedirects) {
      std::string next;
      if (location[0] == '/') {
        size_t schemeEnd = url.find("://");
        size_t pathStart = url.find('/', schemeEnd + 3);
        next = url.substr(0, pathStart) + location;
      } else {
        next = location;
      }
      // Must come before `url` is replaced, as the next round sends the token there. Schemes
      // compare without regard to case. From https, a Location with neither a leading slash nor an
      // https scheme is refused as well.
      if (util::lower(url).starts_with("https://") && !util::lower(next).starts_with("https://")) {
        Reply reply;
        reply.kind = Reply::Kind::Error;
        // The server chooses the Location and could put the token in it, so the finished message
        // is scrubbed.
        reply.error = util::scrub({token_}, http::methodWord(method) + " " + util::goQuote(url) +
                                                ": refusing to follow a redirect from https to " + util::goQuote(next));
        return reply;
      }
      url = std::move(next);
      continue;
    }
    Reply reply = interpret(method, url, r, write);
    // A server that echoes the request would show the token.
    if (reply.kind == Reply::Kind::Error) reply.error = util::scrub({token_}, reply.error);
    return reply;
  }
}

}  // namespace vault
