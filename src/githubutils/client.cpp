/*
 * Builds authenticated GitHub REST requests, sends them over a borrowed transport and turns each
 * answer into an ApiResult. call and callUrl both end in perform, which registers the credentials
 * with the client's scrubber before sending, so that texts taken from the answer can be redacted.
 * The decode specialisations then read the JSON body into small records through decodeObject and
 * field, reporting a wrong shape as text. Paging is left to the caller: perform keeps the Link
 * header, nextPageUrl picks the next address from it and callUrl fetches that address.
 */
#include "githubutils/client.hpp"

#include <re2/re2.h>

#include <type_traits>

#include "http/client.hpp"
#include "util/base64.hpp"
#include "util/endpoints.hpp"

namespace githubutils {
namespace {

const char* kMediaType = "application/vnd.github.v3+json";

// Fallback wording for an error answer that carries no message of its own. An unlisted status
// gives "", and perform then prints the number alone.
const char* statusText(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// GitHub's validation errors, shortened to what a log line can carry.
std::string describeErrors(const nlohmann::json& errors) {
  // The result starts with a space so that perform can append it straight after the message. One
  // entry with resource "Issue" and code "missing" gives " [Issue missing]"; further entries
  // follow after "; ".
  if (!errors.is_array() || errors.empty()) return {};
  std::string out = " [";
  bool first = true;
  for (const auto& e : errors) {
    if (!first) out += "; ";
    first = false;
    if (!e.is_object()) {
      // A nested value is named by its type only: writing it out would
      // recurse as deep as the server nested it.
      out += e.is_structured() ? std::string(e.type_name()) : e.dump();
      continue;
    }
    std::string part;
    // The order here fixes the order in the text. Keys that are absent or not strings are skipped
    // without leaving a gap.
    for (const char* k : {"resource", "field", "code", "message"}) {
      auto it = e.find(k);
      if (it != e.end() && it->is_string()) {
        if (!part.empty()) part += ' ';
        part += it->get<std::string>();
      }
    }
    out += part;
  }
  return out + "]";
}

Client makeClient(http::Transport& transport, const std::string& apiUrl) {
  Client c;
  // call appends paths that begin with "/" and callUrl adds a "/" for its prefix test, so a slash
  // kept here would be doubled in both.
  c.baseUrl = util::trimTrailingSlashes(apiUrl);
  c.http = &transport;
  return c;
}

// A missing or null field leaves `out` as it is; another type is an error.
template <class T>
bool field(const nlohmann::json& j, const char* key, T& out, std::string* err) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  bool ok;
  const char* want;
  if constexpr (std::is_same_v<T, std::string>) {
    ok = it->is_string(), want = "a string";
  } else if constexpr (std::is_same_v<T, bool>) {
    ok = it->is_boolean(), want = "a boolean";
  } else {
    // The JSON library treats 1.0 as a float, so it is refused where 1 is accepted.
    ok = it->is_number_integer(), want = "an integer";
  }
  if (!ok) {
    *err = std::string("field \"") + key + "\" is a " + it->type_name() + ", not " + want;
    return false;
  }
  // Reached only after the type check, so get does not throw for a mismatched type and a refused
  // field leaves the target untouched.
  out = it->get<T>();
  return true;
}

// This check has to come before field: find on a JSON value that is not an object reports "not
// found", so an array would otherwise pass as a record with nothing set.
bool requireObject(const nlohmann::json& j, std::string* err) {
  if (j.is_object()) return true;
  *err = std::string("expected a JSON object, got ") + j.type_name();
  return false;
}

}  // namespace

Client GetGitHubClientOAuth2(http::Transport& http, const std::string& apiUrl, const std::string& accessToken) {
  Client c = makeClient(http, apiUrl);
  c.bearer = accessToken;
  return c;
}

Client GetGitHubClientBasic(http::Transport& http, const std::string& apiUrl, const std::string& user,
                            const std::string& password) {
  Client c = makeClient(http, apiUrl);
  // The pair is stored even when both texts are blank. Its presence, not its content, makes
  // perform choose basic authentication over the bearer header.
  c.basic = std::make_pair(user, password);
  return c;
}

std::string repoPath(const std::string& owner, const std::string& repo) {
  return "/repos/" + http::escapePathSegment(owner) + "/" + http::escapePathSegment(repo);
}

namespace {

ApiResult perform(Client& client, const std::string& method, std::string url,
                  const std::optional<nlohmann::json>& jsonBody) {
  http::Request req;
  req.method = method;
  req.url = std::move(url);
  req.headers.push_back({"Accept", kMediaType});
  if (client.basic) {
    req.basicAuth = client.basic;
    client.secrets.addBasic(client.basic->first, client.basic->second);
  } else {
    req.headers.push_back({"Authorization", "Bearer " + client.bearer});
    // Registered before the request goes out, because the transport's error text is scrubbed too.
    // Until a first request has been made, the client's scrubber has not been given the token.
    client.secrets.add(client.bearer);
  }
  if (jsonBody) {
    req.headers.push_back({"Content-Type", "application/json"});
    // dump throws on text that is not valid UTF-8, so callers must pass only valid strings.
    req.body = jsonBody->dump();
    req.sendBody = true;
  }

  ApiResult out;
  http::Result r = client.http->perform(req);
  std::string where = method + " " + req.url;
  // Set before any return, since markUndecodable and the callers build their error texts from it.
  out.request = where;
  // No usable answer: hasResponse stays false, which is how callers tell this from a status error.
  if (!r.ok) {
    out.error.text = client.secrets(r.error);
    out.status = r.response.status;
    return out;
  }
  std::string note = r.note.empty() ? std::string() : " (" + r.note + ")";
  out.status = r.response.status;
  out.link = r.response.header("Link");
  const std::string& body = r.response.body;
  if (out.status < 200 || out.status > 299) {
    out.error.hasResponse = true;
    out.error.status = out.status;
    std::string detail;
    // Parsing without exceptions gives a discarded value for bad input. That is not an object, so
    // an HTML error page simply falls back to the status text.
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_object()) {
      auto m = j.find("message");
      // A server that echoes the request would show the credentials here.
      if (m != j.end() && m->is_string()) out.error.message = client.secrets(m->get<std::string>());
      if (auto e = j.find("errors"); e != j.end()) detail = client.secrets(describeErrors(*e));
    }
    // A 422 with message "Validation Failed" and the entry shown for describeErrors ends in ": 422
    // Validation Failed [Issue missing]", followed by the transport's note if there is one.
    std::string msg = out.error.message.empty() ? statusText(out.status) : out.error.message;
    out.error.text = where + ": " + std::to_string(out.status) + (msg.empty() ? "" : " " + msg) + detail + note;
    return out;
  }
  // Success without content, such as a 204, leaves the body as JSON null. Decoding that as a
  // record fails, so callers expecting no content should not decode.
  if (body.empty()) {
    out.ok = true;
    return out;
  }
  out.body = nlohmann::json::parse(body, nullptr, false);
  if (out.body.is_discarded()) {
    // The discarded marker is replaced by null so that callers meet only ordinary JSON values.
    out.body = nullptr;
    out.error.hasResponse = true;
    out.error.status = out.status;
    out.error.text = where + ": " + std::to_string(out.status) + " response is not valid JSON";
    return out;
  }
  out.ok = true;
  return out;
}

// Only the parameters in angle brackets matter; GitHub writes
// <url>; rel="next", <url>; rel="last".
const RE2& linkPart() {
  // Captures the address and then its parameters up to the next comma. Commas inside the angle
  // brackets are kept as part of the address.
  static const RE2 re(R"re(<([^>]*)>\s*;([^,]*))re");
  return re;
}

const RE2& relNext() {
  // rel may hold several words separated by blanks, and "next" must be one of them in full:
  // rel="prev next" matches, rel="nextpage" does not.
  static const RE2 re(R"re((?i)(?:^|;)\s*rel\s*=\s*"?(?:[^";]*\s)?next(?:\s[^";]*)?"?\s*(?:;|$))re");
  return re;
}

}  // namespace

ApiResult call(Client& client, const std::string& method, const std::string& path,
               const std::vector<std::pair<std::string, std::string>>& query,
               const std::optional<nlohmann::json>& jsonBody) {
  std::string url = client.baseUrl + path;
  if (!query.empty()) url += "?" + http::encodeQuery(query);
  return perform(client, method, std::move(url), jsonBody);
}

ApiResult callUrl(Client& client, const std::string& method, const std::string& url) {
  // The slash closes the host name. Without it, a base ending in "example.com" would also accept a
  // host called "example.com.other".
  std::string root = client.baseUrl + "/";
  if (url.compare(0, root.size(), root) != 0 || url.find_first_of("\r\n") != std::string::npos) {
    ApiResult out;
    out.request = method + " " + url;
    out.error.text = out.request + ": refusing to follow a link outside " + client.baseUrl;
    return out;
  }
  return perform(client, method, url, std::nullopt);
}

std::string nextPageUrl(const std::string& linkHeader) {
  re2::StringPiece in(linkHeader);
  std::string url, params;
  // Each match moves the view past the link just read, so the loop ends at the end of the header
  // and the first "next" wins.
  while (RE2::FindAndConsume(&in, linkPart(), &url, &params)) {
    if (RE2::PartialMatch(params, relNext())) return url;
  }
  return {};
}

void markUndecodable(ApiResult& r, const std::string& reason) {
  r.ok = false;
  r.error.hasResponse = true;
  // The HTTP status is kept, so a result with ok false can still carry 200. Test ok, not the
  // status.
  r.error.status = r.status;
  r.error.text = r.request + ": " + std::to_string(r.status) + " cannot decode response: " + reason;
}

namespace {

// A record of type T when `j` is an object whose members `fields` reads.
template <class T, class F>
util::Result<T> decodeObject(const nlohmann::json& j, T out, F fields) {
  std::string err;
  // Fields are filled one by one into the local copy. If one fails, the partly filled record is
  // dropped and only the error is returned.
  if (requireObject(j, &err) && fields(out, &err)) return out;
  return util::fail(std::move(err));
}

}  // namespace

template <>
util::Result<Repository> decode<Repository>(const nlohmann::json& j, Repository base) {
  return decodeObject(j, std::move(base),
                      [&](Repository& o, std::string* err) { return field(j, "full_name", o.fullName, err); });
}
template <>
util::Result<Commit> decode<Commit>(const nlohmann::json& j, Commit base) {
  return decodeObject(j, std::move(base), [&](Commit& o, std::string* err) { return field(j, "sha", o.sha, err); });
}
template <>
util::Result<PullRequest> decode<PullRequest>(const nlohmann::json& j, PullRequest base) {
  return decodeObject(j, std::move(base), [&](PullRequest& o, std::string* err) {
    // The chain stops at the first bad field, so the error names that one.
    return field(j, "url", o.url, err) && field(j, "number", o.number, err);
  });
}
template <>
util::Result<IssueComment> decode<IssueComment>(const nlohmann::json& j, IssueComment base) {
  return decodeObject(j, std::move(base), [&](IssueComment& o, std::string* err) {
    if (!(field(j, "id", o.id, err) && field(j, "url", o.url, err) && field(j, "html_url", o.htmlUrl, err) &&
          field(j, "body", o.body, err)))
      return false;
    auto user = j.find("user");
    // A comment without a user still decodes and keeps the base's login and type; only a user of
    // another JSON type fails the whole record.
    if (user == j.end() || user->is_null()) return true;
    if (!requireObject(*user, err)) {
      *err = "user: " + *err;
      return false;
    }
    return field(*user, "login", o.userLogin, err) && field(*user, "type", o.userType, err);
  });
}
template <>
util::Result<User> decode<User>(const nlohmann::json& j, User base) {
  return decodeObject(j, std::move(base), [&](User& o, std::string* err) { return field(j, "login", o.login, err); });
}
template <>
util::Result<Release> decode<Release>(const nlohmann::json& j, Release base) {
  return decodeObject(j, std::move(base), [&](Release& o, std::string* err) {
    return field(j, "tag_name", o.tagName, err) && field(j, "draft", o.draft, err) &&
           field(j, "prerelease", o.prerelease, err);
  });
}
template <>
util::Result<Branch> decode<Branch>(const nlohmann::json& j, Branch base) {
  return decodeObject(j, std::move(base), [&](Branch& o, std::string* err) { return field(j, "name", o.name, err); });
}
template <>
util::Result<FileContent> decode<FileContent>(const nlohmann::json& j, FileContent base) {
  return decodeObject(j, std::move(base), [&](FileContent& o, std::string* err) {
    return field(j, "content", o.content, err) && field(j, "encoding", o.encoding, err);
  });
}

util::Result<std::string> fileBytes(const FileContent& f) {
  // The comparison is exact. With another encoding, or none, the content is returned as received.
  if (f.encoding == "base64") return util::base64DecodeLines(f.content);
  return f.content;
}

}  // namespace githubutils
