#include "githubutils/client.hpp"

#include "http/client.hpp"
#include "util/base64.hpp"
#include "util/endpoints.hpp"

namespace githubutils {
namespace {

const char* kMediaType = "application/vnd.github.v3+json";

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
  if (!errors.is_array() || errors.empty()) return {};
  std::string out = " [";
  bool first = true;
  for (const auto& e : errors) {
    if (!first) out += "; ";
    first = false;
    if (!e.is_object()) {
      out += e.dump();
      continue;
    }
    std::string part;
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

Client makeClient() {
  Client c;
  c.baseUrl = util::githubApiUrl();
  c.http = std::make_shared<http::Client>();
  return c;
}

bool stringField(const nlohmann::json& j, const char* key, std::string& out, std::string* err) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_string()) {
    *err = std::string("field \"") + key + "\" is a " + it->type_name() + ", not a string";
    return false;
  }
  out = it->get<std::string>();
  return true;
}

bool requireObject(const nlohmann::json& j, std::string* err) {
  if (j.is_object()) return true;
  *err = std::string("expected a JSON object, got ") + j.type_name();
  return false;
}

}  // namespace

Client GetGitHubClientOAuth2(const std::string& accessToken) {
  Client c = makeClient();
  c.bearer = accessToken;
  return c;
}

Client GetGitHubClientBasic(const std::string& user, const std::string& password) {
  Client c = makeClient();
  c.basic = std::make_pair(user, password);
  return c;
}

std::string repoPath(const std::string& owner, const std::string& repo) {
  return "/repos/" + http::escapePathSegment(owner) + "/" + http::escapePathSegment(repo);
}

ApiResult call(Client& client, const std::string& method, const std::string& path,
               const std::vector<std::pair<std::string, std::string>>& query,
               const std::optional<nlohmann::json>& jsonBody) {
  if (!client.http) client.http = std::make_shared<http::Client>();
  http::Request req;
  req.method = method;
  req.url = client.baseUrl + path;
  if (!query.empty()) req.url += "?" + http::encodeQuery(query);
  req.headers.push_back({"Accept", kMediaType});
  if (client.basic) {
    req.basicAuth = client.basic;
    client.secrets.addBasic(client.basic->first, client.basic->second);
  } else {
    req.headers.push_back({"Authorization", "Bearer " + client.bearer});
    client.secrets.add(client.bearer);
  }
  if (jsonBody) {
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = jsonBody->dump();
    req.sendBody = true;
  }

  ApiResult out;
  http::Result r = client.http->perform(req);
  std::string where = method + " " + req.url;
  out.request = where;
  if (!r.ok) {
    out.error.text = client.secrets(r.error);
    out.status = r.response.status;
    return out;
  }
  std::string note = r.note.empty() ? std::string() : " (" + r.note + ")";
  out.status = r.response.status;
  const std::string& body = r.response.body;
  if (out.status < 200 || out.status > 299) {
    out.error.hasResponse = true;
    out.error.status = out.status;
    std::string detail;
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_object()) {
      auto m = j.find("message");
      // A server that echoes the request would show the credentials here.
      if (m != j.end() && m->is_string()) out.error.message = client.secrets(m->get<std::string>());
      if (auto e = j.find("errors"); e != j.end()) detail = client.secrets(describeErrors(*e));
    }
    std::string msg = out.error.message.empty() ? statusText(out.status) : out.error.message;
    out.error.text = where + ": " + std::to_string(out.status) + (msg.empty() ? "" : " " + msg) + detail + note;
    return out;
  }
  if (body.empty()) {
    out.ok = true;
    return out;
  }
  out.body = nlohmann::json::parse(body, nullptr, false);
  if (out.body.is_discarded()) {
    out.body = nullptr;
    out.error.hasResponse = true;
    out.error.status = out.status;
    out.error.text = where + ": " + std::to_string(out.status) + " response is not valid JSON";
    return out;
  }
  out.ok = true;
  return out;
}

void markUndecodable(ApiResult& r, const std::string& reason) {
  r.ok = false;
  r.error.hasResponse = true;
  r.error.status = r.status;
  r.error.text = r.request + ": " + std::to_string(r.status) + " cannot decode response: " + reason;
}

bool decode(const nlohmann::json& j, Repository& out, std::string* err) {
  return requireObject(j, err) && stringField(j, "full_name", out.fullName, err);
}
bool decode(const nlohmann::json& j, Commit& out, std::string* err) {
  return requireObject(j, err) && stringField(j, "sha", out.sha, err);
}
bool decode(const nlohmann::json& j, PullRequest& out, std::string* err) {
  if (!requireObject(j, err) || !stringField(j, "url", out.url, err)) return false;
  auto it = j.find("number");
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_number_integer()) {
    *err = std::string("field \"number\" is a ") + it->type_name() + ", not an integer";
    return false;
  }
  out.number = it->get<int64_t>();
  return true;
}
bool decode(const nlohmann::json& j, IssueComment& out, std::string* err) {
  return requireObject(j, err) && stringField(j, "url", out.url, err);
}
bool decode(const nlohmann::json& j, Release& out, std::string* err) {
  return requireObject(j, err) && stringField(j, "tag_name", out.tagName, err);
}
bool decode(const nlohmann::json& j, Branch& out, std::string* err) {
  return requireObject(j, err) && stringField(j, "name", out.name, err);
}
bool decode(const nlohmann::json& j, FileContent& out, std::string* err) {
  return requireObject(j, err) && stringField(j, "content", out.content, err) &&
         stringField(j, "encoding", out.encoding, err);
}

std::optional<std::string> fileBytes(const FileContent& f, std::string* err) {
  if (f.encoding == "base64") return util::base64DecodeLines(f.content, err);
  return f.content;
}

}  // namespace githubutils
