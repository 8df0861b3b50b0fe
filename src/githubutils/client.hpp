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

// The answer of a lookup, or why none could be had. "There is none" is an
// answer (an empty list, a 404); a request that failed is not.
template <class T>
struct Lookup {
  T value{};
  std::string error;  // set when the question could not be asked
  bool ok() const { return error.empty(); }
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

// Each returns false and the reason in *err when `j` is not of the record's
// shape. Lists must be JSON arrays of objects.
bool decode(const nlohmann::json& j, Repository& out, std::string* err);
bool decode(const nlohmann::json& j, Commit& out, std::string* err);
bool decode(const nlohmann::json& j, PullRequest& out, std::string* err);
bool decode(const nlohmann::json& j, IssueComment& out, std::string* err);
bool decode(const nlohmann::json& j, Release& out, std::string* err);
bool decode(const nlohmann::json& j, Branch& out, std::string* err);
bool decode(const nlohmann::json& j, FileContent& out, std::string* err);

template <class T>
bool decodeList(const nlohmann::json& j, std::vector<T>& out, std::string* err) {
  if (!j.is_array()) {
    *err = "expected a JSON array, got " + std::string(j.type_name());
    return false;
  }
  out.clear();
  for (const auto& e : j) {
    T rec;
    if (!decode(e, rec, err)) return false;
    out.push_back(std::move(rec));
  }
  return true;
}

// The bytes of a file record: base64-decoded when its encoding says so.
std::optional<std::string> fileBytes(const FileContent& f, std::string* err);

}  // namespace githubutils
