// The GitHub REST API (v3) client: requests to the API address it is given,
// over the transport it is handed (one connection, reused across calls),
// bearer-token or basic authentication, JSON media type, first page only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"
#include "util/scrub.hpp"

namespace http {
class Transport;
}

namespace githubutils {

struct Client {
  std::string baseUrl;  // without trailing slash
  std::string bearer;   // sent as "Authorization: Bearer <token>" unless basic is set
  std::optional<std::pair<std::string, std::string>> basic;
  http::Transport* http = nullptr;  // not owned; outlives the client
  // The credentials sent, kept out of every text built from an answer.
  util::Scrubber secrets;
};

// What a failed call reports. hasResponse tells a status error (with the
// service's "message") from a transport failure.
struct Error {
  std::string text;
  bool hasResponse = false;
  long status = 0;
  std::string message;
};

// Outcome of one REST call. On success `body` holds the decoded JSON (null for
// an empty body, e.g. 204).
struct ApiResult {
  bool ok = false;
  std::string request;  // "GET <url>", for error texts
  long status = 0;
  nlohmann::json body;
  Error error;
  std::string link;  // the Link header, for pagination
};

// apiUrl is the API root (GITHUB_API_URL), trailing slashes ignored.
Client GetGitHubClientOAuth2(http::Transport& http, const std::string& apiUrl, const std::string& accessToken);
// A client with HTTP basic authentication (also when a value is blank).
Client GetGitHubClientBasic(http::Transport& http, const std::string& apiUrl, const std::string& user,
                            const std::string& password);

// path is below the API root and already escaped ("/repos/o/r/pulls").
// query pairs are escaped here. A non-empty jsonBody is sent as JSON.
ApiResult call(Client& client, const std::string& method, const std::string& path,
               const std::vector<std::pair<std::string, std::string>>& query = {},
               const std::optional<nlohmann::json>& jsonBody = std::nullopt);

// The same for an absolute URL that the service handed out (a pagination
// link). It must lie below the client's base URL, so that the credentials
// never travel to another host.
ApiResult callUrl(Client& client, const std::string& method, const std::string& url);

// The target of rel="next" in a Link header, or "" when there is none.
std::string nextPageUrl(const std::string& linkHeader);

// Turns a successful result whose body is not of the expected shape into a
// failure naming the request.
void markUndecodable(ApiResult& r, const std::string& reason);

// "/repos/<owner>/<repo>" with both parts escaped as path segments.
std::string repoPath(const std::string& owner, const std::string& repo);

// Records read from the service: only the fields the tool uses. A missing or
// null field reads as empty (0 for numbers); a field of another type is a
// decoding error.
struct Repository {
  std::string fullName;
};
struct Commit {
  std::string sha;
};
struct PullRequest {
  int64_t number = 0;
  std::string url;
};
struct IssueComment {
  int64_t id = 0;
  std::string url;
  std::string htmlUrl;
  std::string body;
  std::string userLogin;  // user.login: who wrote it
  std::string userType;   // user.type: "User", "Bot", ...
};
struct User {
  std::string login;
};
struct Release {
  std::string tagName;
  bool draft = false;
  bool prerelease = false;
};
struct Branch {
  std::string name;
};
struct FileContent {
  std::string content;
  std::string encoding;
};

// The record in `j`, or why `j` is not of the record's shape. Members that
// are missing or null keep their value in `base`. Lists must be JSON arrays
// of objects.
template <class T>
util::Result<T> decode(const nlohmann::json& j, T base = T{});
template <>
util::Result<Repository> decode<Repository>(const nlohmann::json& j, Repository base);
template <>
util::Result<Commit> decode<Commit>(const nlohmann::json& j, Commit base);
template <>
util::Result<PullRequest> decode<PullRequest>(const nlohmann::json& j, PullRequest base);
template <>
util::Result<IssueComment> decode<IssueComment>(const nlohmann::json& j, IssueComment base);
template <>
util::Result<User> decode<User>(const nlohmann::json& j, User base);
template <>
util::Result<Release> decode<Release>(const nlohmann::json& j, Release base);
template <>
util::Result<Branch> decode<Branch>(const nlohmann::json& j, Branch base);
template <>
util::Result<FileContent> decode<FileContent>(const nlohmann::json& j, FileContent base);

template <class T>
util::Result<std::vector<T>> decodeList(const nlohmann::json& j) {
  if (!j.is_array()) return util::fail("expected a JSON array, got " + std::string(j.type_name()));
  std::vector<T> out;
  for (const auto& e : j) {
    auto rec = decode<T>(e);
    if (!rec) return util::errorOf(rec);
    out.push_back(std::move(*rec));
  }
  return out;
}

// The body of a successful call as a T (decodeBody) or a list of them
// (decodeListBody). A body of another shape turns the call into a failure,
// as markUndecodable says; a failed call gives an empty T.
template <class T>
T decodeBody(ApiResult& r) {
  if (!r.ok) return T{};
  auto v = decode<T>(r.body);
  if (!v) {
    markUndecodable(r, v.error());
    return T{};
  }
  return std::move(*v);
}
template <class T>
std::vector<T> decodeListBody(ApiResult& r) {
  if (!r.ok) return {};
  auto v = decodeList<T>(r.body);
  if (!v) {
    markUndecodable(r, v.error());
    return {};
  }
  return std::move(*v);
}

// The bytes of a file record: base64-decoded when its encoding says so.
util::Result<std::string> fileBytes(const FileContent& f);

}  // namespace githubutils
