#include "http/client.hpp"
#include "http/curl_options.hpp"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "util/dynlib.hpp"
#include "util/interrupt.hpp"

namespace http {
namespace {

struct Transfer {
  const Request* request;
  Response* response;
  bool headersDone = false;
  bool aborted = false;
  // An exception (a fatal log entry, say) must not cross libcurl's C frames:
  // it is kept here and thrown again once curl_easy_perform has returned.
  std::exception_ptr error;
};

// Runs a callback of the request, keeping what it throws for later.
template <class F, class R>
R guarded(Transfer* t, R onThrow, F&& f) {
  try {
    return f();
  } catch (...) {
    t->error = std::current_exception();
    return onThrow;
  }
}

// Tells the request its status and headers; false when the callback threw.
bool notifyHeaders(Transfer* t) {
  if (!t->request->onHeaders) return true;
  return guarded(t, false, [&] {
    t->request->onHeaders(t->response->status, t->response->headers);
    return true;
  });
}

// "Post http://host/path" for the interruption entry: no user info, no query.
std::string requestText(const Request& r) {
  std::string u = r.url.substr(0, r.url.find_first_of("?#"));
  size_t scheme = u.find("://");
  size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  size_t at = u.find('@', start);
  if (at != std::string::npos && at < u.find('/', start)) u.erase(start, at + 1 - start);
  return methodWord(r.method) + " " + u;
}

// Also called while a transfer waits for data: a signal aborts the request.
int onProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return util::interruptPending() ? 1 : 0; }

size_t onHeader(char* data, size_t size, size_t n, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after 100 Continue or a redirect) replaces the previous one.
    t->response->headers.clear();
    t->headersDone = false;
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) t->response->status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    return len;
  }
  if (line.empty()) {
    bool interim = t->response->status >= 100 && t->response->status < 200 && t->response->status != 101;
    bool redirect = t->response->status >= 300 && t->response->status < 400 &&
                    !t->response->header("Location").empty();
    if (!interim && !redirect && !t->headersDone) {
      t->headersDone = true;
      if (!notifyHeaders(t)) return 0;
    }
    return len;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    t->response->headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return len;
}

size_t onWrite(char* data, size_t size, size_t n, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  size_t len = size * n;
  if (t->request->onBody) {
    if (!t->headersDone) {
      t->headersDone = true;
      if (!notifyHeaders(t)) return 0;
    }
    if (!guarded(t, false, [&] { return t->request->onBody(std::string_view(data, len)); })) {
      t->aborted = true;
      return 0;
    }
    return len;
  }
  t->response->body.append(data, len);
  return len;
}

size_t onRead(char* buf, size_t size, size_t n, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  long got = guarded(t, -1L, [&] { return t->request->upload(buf, size * n); });
  if (got < 0) return CURL_READFUNC_ABORT;
  return static_cast<size_t>(got);
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

// A CR or LF in a header would let a value (a token, say) add headers of its own.
bool headerSafe(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// libcurl reads http_proxy only in lower case; HTTP_PROXY is honoured as well,
// except in a CGI environment where a client could set it (the "httpoxy" hole).
std::string upperCaseHttpProxy(const std::string& url) {
  if (url.rfind("http://", 0) != 0) return {};
  if (!envValue("http_proxy").empty() || !envValue("REQUEST_METHOD").empty()) return {};
  return envValue("HTTP_PROXY");
}

int servePrereq(void* clientp, char*, char*, int, int) {
  const auto& serve = *static_cast<const std::function<std::string()>*>(clientp);
  return serve().empty() ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

}  // namespace

void applyConnectionOptions(CURL* h, const Options& o) {
  auto setopt = CURLFN(curl_easy_setopt);
  if (!o.unixSocket.empty()) setopt(h, CURLOPT_UNIX_SOCKET_PATH, o.unixSocket.c_str());
  if (!o.caFile.empty()) setopt(h, CURLOPT_CAINFO, o.caFile.c_str());
  if (!o.caPath.empty()) setopt(h, CURLOPT_CAPATH, o.caPath.c_str());
  if (!o.clientCert.empty()) setopt(h, CURLOPT_SSLCERT, o.clientCert.c_str());
  if (!o.clientKey.empty()) setopt(h, CURLOPT_SSLKEY, o.clientKey.c_str());
  if (o.insecure) {
    setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (o.serveConnection) {
    setopt(h, CURLOPT_PREREQFUNCTION, servePrereq);
    setopt(h, CURLOPT_PREREQDATA, const_cast<void*>(static_cast<const void*>(&o.serveConnection)));
  }
}

std::string Response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return h.value;
  return {};
}

std::string userAgent() { return std::string("tarnwick/") + TARNWICK_VERSION; }

std::string methodWord(std::string_view method) {
  std::string w;
  for (size_t i = 0; i < method.size(); ++i)
    w += static_cast<char>(i == 0 ? std::toupper(static_cast<unsigned char>(method[i]))
                                  : std::tolower(static_cast<unsigned char>(method[i])));
  return w;
}

std::string escapePathSegment(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (unreserved(c) || c == '$' || c == '&' || c == '+' || c == ',' || c == ':' || c == ';' || c == '=' ||
        c == '@') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string escapeQuery(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string encodeQuery(const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out += '&';
    out += escapeQuery(k);
    out += '=';
    out += escapeQuery(v);
  }
  return out;
}

Client::Client(Options options) : options_(std::move(options)) {}

Client::~Client() {
  if (curl_) CURLFN(curl_easy_cleanup)(static_cast<CURL*>(curl_));
}

Result Client::perform(const Request& request) {
  util::throwIfInterrupted(requestText(request));
  static bool globalDone = false;
  if (!globalDone) {
    CURLFN(curl_global_init)(CURL_GLOBAL_DEFAULT);
    globalDone = true;
  }
  if (!curl_) curl_ = CURLFN(curl_easy_init)();
  CURL* h = static_cast<CURL*>(curl_);
  auto setopt = CURLFN(curl_easy_setopt);
  CURLFN(curl_easy_reset)(h);

  Result result;
  for (const auto& hd : request.headers) {
    if (!headerSafe(hd.name) || !headerSafe(hd.value) || hd.name.find(':') != std::string::npos) {
      result.error = methodWord(request.method) + " \"" + request.url + "\": invalid header " + hd.name;
      return result;
    }
  }
  if (!headerSafe(request.bearer)) {
    result.error = methodWord(request.method) + " \"" + request.url + "\": invalid bearer token";
    return result;
  }
  Transfer transfer{&request, &result.response};
  char errbuf[CURL_ERROR_SIZE] = {0};

  setopt(h, CURLOPT_URL, request.url.c_str());
  setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  setopt(h, CURLOPT_NOSIGNAL, 1L);
  setopt(h, CURLOPT_USERAGENT, userAgent().c_str());
  setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  setopt(h, CURLOPT_HEADERDATA, &transfer);
  setopt(h, CURLOPT_WRITEFUNCTION, onWrite);
  setopt(h, CURLOPT_WRITEDATA, &transfer);
  setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  setopt(h, CURLOPT_NOPROGRESS, 0L);
  setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (options_.timeoutMs > 0) setopt(h, CURLOPT_TIMEOUT_MS, options_.timeoutMs);
  if (options_.followRedirects) {
    setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    setopt(h, CURLOPT_MAXREDIRS, 10L);
  }
  applyConnectionOptions(h, options_);
  std::string proxy;
  if (!options_.unixSocket.empty()) {
    setopt(h, CURLOPT_PROXY, "");  // a local socket is never proxied
  } else if (!(proxy = upperCaseHttpProxy(request.url)).empty()) {
    setopt(h, CURLOPT_PROXY, proxy.c_str());
  }

  curl_slist* headers = nullptr;
  auto append = CURLFN(curl_slist_append);
  for (const auto& hd : request.headers) headers = append(headers, (hd.name + ": " + hd.value).c_str());
  // Never wait for "100 Continue": not every server sends it.
  headers = append(headers, "Expect:");
  if (request.basicAuth) {
    setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    setopt(h, CURLOPT_USERNAME, request.basicAuth->first.c_str());
    setopt(h, CURLOPT_PASSWORD, request.basicAuth->second.c_str());
  }
  std::string bearerHeader;
  if (!request.basicAuth && !request.bearer.empty()) {
    bearerHeader = "Authorization: Bearer " + request.bearer;
    headers = append(headers, bearerHeader.c_str());
  }

  const std::string& method = request.method;
  if (request.upload) {
    headers = append(headers, "Transfer-Encoding: chunked");
    setopt(h, CURLOPT_POST, 1L);
    setopt(h, CURLOPT_READFUNCTION, onRead);
    setopt(h, CURLOPT_READDATA, &transfer);
    if (method != "POST") setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (!request.body.empty() || request.sendBody) {
    setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    if (method != "POST") setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "HEAD") {
    setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  setopt(h, CURLOPT_HTTPHEADER, headers);

  CURLcode rc = CURLFN(curl_easy_perform)(h);
  CURLFN(curl_slist_free_all)(headers);
  // errbuf lives on this stack frame; the handle outlives it.
  setopt(h, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  // Take the status of the final response from curl, not from the header parser.
  long status = 0;
  CURLFN(curl_easy_getinfo)(h, CURLINFO_RESPONSE_CODE, &status);
  if (status) result.response.status = status;
  if (transfer.error) std::rethrow_exception(transfer.error);
  if (rc == CURLE_ABORTED_BY_CALLBACK) util::throwIfInterrupted(requestText(request));

  if (rc == CURLE_OK || (transfer.aborted && rc == CURLE_WRITE_ERROR)) {
    result.ok = true;
    return result;
  }
  std::string reason = errbuf[0] ? std::string(errbuf) : std::string(CURLFN(curl_easy_strerror)(rc));
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  result.error = methodWord(method) + " \"" + request.url + "\": " + reason;
  result.unreachable = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST;
  // A response that broke off mid-body still has its status.
  result.ok = false;
  return result;
}

}  // namespace http
