/*
 * Sends HTTP requests through a reused libcurl handle and decides after each attempt whether to
 * send again. Client::perform checks the headers, settles the retry policy and loops over
 * performOnce, which sets the handle up afresh and lets libcurl call onHeader, onWrite, onRead and
 * onProgress on one Transfer record. judgeAnswer rates a final answer when its headers end, so one
 * that will be asked again stays away from onHeaders and onBody; judgeFailure rates transport
 * failures once libcurl has returned. The Verdict of either tells the loop whether to go on and
 * how long to wait.
 */
#include "http/client.hpp"
#include "http/curl_options.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <thread>

#include "logging/logging.hpp"
#include "util/dynlib.hpp"
#include "util/interrupt.hpp"
#include "util/strings.hpp"
#include "util/version.hpp"

namespace http {
namespace {

using Clock = std::chrono::steady_clock;

// Whether and when to send a request again.
struct Verdict {
  bool retry = false;
  // Pause before the next attempt; it has a meaning only when retry is set.
  long waitMs = 0;
  std::string reason;  // for the warning entry
  std::string note;    // a rate limit that resets too late to wait for
};

// Declared ahead because onHeader needs the decision when the headers end, before any body byte is
// passed on.
Verdict judgeAnswer(Request::Retry policy, const Response& r, int attempt);

// State of one attempt, shared by the libcurl callbacks through their user pointer. performOnce
// builds a new one each time, so no flag leaks into the next attempt.
struct Transfer {
  const Request* request;
  Response* response;
  // Auto does not get this far: perform replaces it with Idempotent or Unsent first.
  Request::Retry policy = Request::Retry::Unsent;
  // Counts from 0, so backoffMs doubles from the first retry on.
  int attempt = 0;
  bool mayRetry = false;  // retries left for this request
  // Keeps onHeaders from being called twice for one response; a new status line clears it.
  bool headersDone = false;
  // The caller's onBody stopped the download. performOnce then takes libcurl's write error for a
  // success.
  bool aborted = false;
  Verdict verdict;        // for a final answer worth another try
  bool holdBack = false;  // that answer is dropped, not handed to the caller
  bool tooLarge = false;
  bool stalled = false;
  // The upload callback has been asked for data and cannot be rewound, so the request no longer
  // counts as merely unanswered.
  bool uploadStarted = false;
  // 0 means no cap.
  unsigned long long maxBody = 0;
  // The stall clock: bytes moved either way, and when they last changed.
  curl_off_t headerBytes = 0;
  // Differs from any real total, so the first onProgress call under a stall limit starts the
  // clock.
  curl_off_t moved = -1;
  Clock::time_point lastMove;
  // Zero switches the stall check off.
  Clock::duration stallAfter{};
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
    // onThrow has to be a value that makes the calling callback stop the transfer, such as -1 in
    // onRead; performOnce then rethrows this.
    t->error = std::current_exception();
    return onThrow;
  }
}

// Tells the request its status and headers; false when the callback threw.
bool notifyHeaders(Transfer* t) {
  // A request without the callback counts as told, so the transfer goes on.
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

// Called by libcurl for one header line at a time, the status line and the closing blank line
// included. Returning anything but len makes libcurl fail the transfer.
size_t onHeader(char* data, size_t size, size_t n, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  size_t len = size * n;
  // Counted before any parsing, so even an interim answer moves the stall clock and tells
  // judgeFailure that the server has replied.
  t->headerBytes += static_cast<curl_off_t>(len);
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after 100 Continue or a redirect) replaces the previous one.
    t->response->headers.clear();
    t->headersDone = false;
    // The code is the three characters after the first space: "HTTP/1.1 404 Not Found" and "HTTP/2
    // 404" both give 404.
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos)
      t->response->status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    return len;
  }
  if (line.empty()) {
    // 101 is the one 1xx status that is final; after the others the real response is still to
    // come.
    bool interim = t->response->status >= 100 && t->response->status < 200 && t->response->status != 101;
    // A redirect is not announced here, as another response may follow. If its body does reach
    // onWrite, the first chunk announces the headers instead.
    bool redirect = t->response->status >= 300 && t->response->status < 400 && !t->response->header("Location").empty();
    if (!interim && !redirect && !t->headersDone) {
      t->headersDone = true;
      t->verdict = judgeAnswer(t->policy, *t->response, t->attempt);
      // With no retry left the answer is not held back, so the caller sees the last 503 or 429
      // itself, with its headers and body.
      t->holdBack = t->verdict.retry && t->mayRetry;
      if (!t->holdBack && !notifyHeaders(t)) return 0;
    }
    return len;
  }
  size_t colon = line.find(':');
  // A line without a colon is dropped rather than failing the response.
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    t->response->headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return len;
}

// Returning fewer bytes than offered makes libcurl stop with CURLE_WRITE_ERROR; the flags in
// Transfer tell performOnce which case it was.
size_t onWrite(char* data, size_t size, size_t n, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  size_t len = size * n;
  // An answer that will be asked again is not worth reading.
  if (t->holdBack) return 0;
  if (t->request->onBody) {
    // Reached when onHeader left the headers unannounced; onHeaders must still come before the
    // first onBody.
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
  // Tested before appending, so the kept body cannot grow past the cap, not even by one chunk.
  if (t->maxBody && t->response->body.size() + len > t->maxBody) {
    t->tooLarge = true;
    return 0;
  }
  t->response->body.append(data, len);
  return len;
}

// Also called while a transfer waits for data: a signal aborts the request.
int onProgress(void* userp, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  // Checked first, so that a signal works for requests without a stall limit too. A non-zero
  // return ends the transfer with CURLE_ABORTED_BY_CALLBACK.
  if (util::interruptPending()) return 1;
  auto* t = static_cast<Transfer*>(userp);
  if (t->stallAfter == Clock::duration::zero()) return 0;
  // Both directions and the headers are summed, so a long upload with no answer yet still counts
  // as moving.
  curl_off_t moved = dlnow + ulnow + t->headerBytes;
  auto now = Clock::now();
  // Any change restarts the clock, even a total that falls.
  if (moved != t->moved) {
    t->moved = moved;
    t->lastMove = now;
    return 0;
  }
  if (now - t->lastMove < t->stallAfter) return 0;
  t->stalled = true;
  return 1;
}

size_t onRead(char* buf, size_t size, size_t n, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  // Set before the callback runs, because even a failed call may have consumed input.
  t->uploadStarted = true;
  // An exception becomes -1 and so takes the same abort path as a callback that gives up; 0 ends
  // the upload.
  long got = guarded(t, -1L, [&] { return t->request->upload(buf, size * n); });
  if (got < 0) return CURL_READFUNC_ABORT;
  return static_cast<size_t>(got);
}

bool iequals(std::string_view a, std::string_view b) {
  // Differing lengths settle it early and keep the loop within both views.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool unreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

// A CR or LF in a header would let a value (a token, say) add headers of its own.
bool headerSafe(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

// libcurl reads http_proxy only in lower case; HTTP_PROXY is honoured as well,
// except in a CGI environment where a client could set it (the "httpoxy" hole).
std::string upperCaseHttpProxy(const std::string& url) {
  if (url.rfind("http://", 0) != 0) return {};
  // A lower-case setting wins; the empty result leaves the proxy choice to libcurl.
  if (!util::env("http_proxy").empty() || !util::env("REQUEST_METHOD").empty()) return {};
  return util::env("HTTP_PROXY");
}

// Reads a whole number from 0 to max. Unset or empty gives the fallback silently, anything else
// unusable gives it with a warning.
long envNumber(const char* name, long fallback, long max) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  // *end catches trailing text such as the "s" of "5s". A number too big for long is clamped by
  // strtol to LONG_MAX, which the max test rejects.
  if (*end || n < 0 || n > max) {
    logging::InitLogger().Warnf("Ignoring %s=%s: expected a whole number from 0 to %d; using %d", name, v, max,
                                fallback);
    return fallback;
  }
  return n;
}

std::string hostOf(const std::string& url, const Options& o) {
  if (!o.unixSocket.empty()) return o.unixSocket;
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  return host;
}

// The URL without any user:password@ part, for log entries.
std::string shownUrl(const std::string& url) {
  size_t start = url.find("://");
  if (start == std::string::npos) return url;
  start += 3;
  size_t end = url.find_first_of("/?#", start);
  // Searches backwards from the end of the host part, so an "@" in the path or query is left
  // alone. Unlike requestText, this keeps the query.
  size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
  if (at == std::string::npos || at < start) return url;
  return url.substr(0, start) + url.substr(at + 1);
}

std::string secondsText(long ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(ms) / 1000);
  return buf;
}

std::string utcText(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

// Wall-clock time, because it is compared with dates sent by servers; the steady clock has no
// relation to them.
long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Exponential, with jitter so that many jobs hit by the same outage do not
// come back in step.
long backoffMs(int attempt) {
  // The generator is a xorshift, which would stay at zero for ever if it started there; "| 1"
  // rules that out.
  static unsigned long long state = static_cast<unsigned long long>(Clock::now().time_since_epoch().count()) | 1;
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  double jitter = 0.5 + static_cast<double>(state % 1000) / 2000;  // [0.5, 1)
  // With a base of 1000 ms, attempt 0 waits 500 to 1000 ms, attempt 1 waits 1000 to 2000 ms and
  // attempt 2 waits 2000 to 4000 ms.
  return static_cast<long>(static_cast<double>(limits().backoffMs) * static_cast<double>(1L << attempt) * jitter);
}

// Counts the tries after the first: 2 allows three sends in all.
int maxRetries(Request::Retry policy) {
  return policy == Request::Retry::Vault ? limits().vaultRetries : limits().retries;
}

// Retry-After in seconds or as an HTTP date; -1 when absent or unreadable.
long long retryAfterMs(const Response& r) {
  std::string v = r.header("Retry-After");
  if (v.empty()) return -1;
  // All digits means seconds: "120" gives 120000. More than nine digits count as unreadable, which
  // keeps stoll and the multiplication in range.
  if (std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return v.size() > 9 ? -1 : std::stoll(v) * 1000;
  time_t when = CURLFN(curl_getdate)(v.c_str(), nullptr);
  if (when < 0) return -1;
  // A date already past gives 0, a retry at once, and not -1, which would mean no usable header.
  return std::max(0LL, static_cast<long long>(when) * 1000 - nowMs());
}

// Decides from the status and headers alone, since it runs before the body is read. Under the
// Unsent policy an answer is never retried: the request has plainly gone out.
Verdict judgeAnswer(Request::Retry policy, const Response& r, int attempt) {
  Verdict v;
  long st = r.status;
  // A 403 is usually a plain refusal, so it takes a spent quota or a Retry-After header to count
  // as a rate limit.
  bool rateLimited =
      (st == 403 || st == 429) && (r.header("x-ratelimit-remaining") == "0" || !r.header("Retry-After").empty());
  bool retryable;
  if (policy == Request::Retry::Vault) {
    retryable = st == 412 || st == 429 || (st >= 500 && st <= 599 && st != 501);
  } else {
    retryable = policy == Request::Retry::Idempotent && (st == 502 || st == 503 || st == 504 || rateLimited);
  }
  if (!retryable) return v;
  v.reason = "status " + std::to_string(st);
  if (rateLimited) v.reason += " (rate limit)";
  long long wait = retryAfterMs(r);
  std::time_t resetAt = 0;
  // The reset time is consulted only when Retry-After gave nothing usable.
  if (wait < 0 && r.header("x-ratelimit-remaining") == "0") {
    std::string reset = r.header("x-ratelimit-reset");
    // At most 14 digits, so that the value times 1000 still fits in a long long.
    if (!reset.empty() && reset.size() < 15 &&
        std::all_of(reset.begin(), reset.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      resetAt = static_cast<std::time_t>(std::stoll(reset));
      wait = std::max(0LL, static_cast<long long>(resetAt) * 1000 - nowMs());
    }
  }
  // Too long a wait gives up: retry stays false and the note carries the reason to the caller
  // through Result::note.
  if (wait > limits().maxWaitSeconds * 1000) {
    // The wait came from Retry-After, so the moment of reset has to be worked out from it.
    if (!resetAt) resetAt = static_cast<std::time_t>((nowMs() + wait) / 1000);
    // Rounded up to whole seconds: 61001 ms reads as 62 s.
    v.note = "the rate limit resets at " + utcText(resetAt) + ", in " + std::to_string((wait + 999) / 1000) +
             " s, later than the " + std::to_string(limits().maxWaitSeconds) + " s worth waiting for";
    return v;
  }
  v.retry = true;
  // A wait of 0 came from the server and is kept; only a negative one falls back to the back-off.
  v.waitMs = wait >= 0 ? static_cast<long>(wait) : backoffMs(attempt);
  return v;
}

// A transport failure: may the request go out again?
Verdict judgeFailure(Request::Retry policy, CURLcode rc, CURL* h, const Transfer& t) {
  Verdict v;
  curl_off_t connected = 0;
  long sentBytes = 0;
  getinfo(h, CURLINFO_CONNECT_TIME_T, &connected);
  getinfo(h, CURLINFO_REQUEST_SIZE, &sentBytes);
  bool unsent = false;
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    // The TLS handshake comes before the request, so a failure there means the server has not seen
    // it.
    case CURLE_SSL_CONNECT_ERROR: unsent = true; break;
    // A time-out counts as unsent only if libcurl recorded no connect time.
    case CURLE_OPERATION_TIMEDOUT: unsent = connected == 0; break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    // These errors can strike before or after sending, so the count of request bytes decides.
    case CURLE_GOT_NOTHING: unsent = sentBytes == 0; break;
    default: break;
  }
  // Nothing of the answer has arrived, so nothing was handed to the caller.
  bool unanswered = t.headerBytes == 0 && !t.uploadStarted &&
                    (rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING ||
                     rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_PARTIAL_FILE || unsent);
  // An unsent request may be repeated under every policy, even a POST. One that went out without
  // an answer is repeated only under Idempotent or Vault, as the server may have acted on it.
  v.retry = unsent || (policy != Request::Retry::Unsent && unanswered);
  if (v.retry) v.waitMs = backoffMs(t.attempt);
  return v;
}

// Runs when a connection stands and before the request goes out on it; a failed status aborts the
// transfer.
int servePrereq(void* clientp, char*, char*, int, int) {
  const auto& serve = *static_cast<const std::function<util::Status()>*>(clientp);
  return serve().ok() ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

}  // namespace

namespace {

// Holds the one process-wide copy, read from the environment on first use. Later changes to the
// variables have no effect, but setLimits overwrites the same object.
Limits& currentLimits() {
  static Limits l = [] {
    Limits d;
    d.stallSeconds = envNumber("TARNWICK_HTTP_STALL_SECONDS", d.stallSeconds, 86400);
    // Megabytes to bytes by shifting: 64 becomes 67108864. A setting of 0 stays 0, which means no
    // cap.
    d.maxBody = static_cast<unsigned long long>(envNumber("TARNWICK_HTTP_MAX_BODY_MB", 64, 1 << 20)) << 20;
    d.retries = static_cast<int>(envNumber("TARNWICK_HTTP_RETRIES", d.retries, 10));
    d.vaultRetries = static_cast<int>(envNumber("VAULT_MAX_RETRIES", d.vaultRetries, 10));
    d.backoffMs = envNumber("TARNWICK_HTTP_BACKOFF_MS", d.backoffMs, 60'000);
    return d;
  }();
  return l;
}

}  // namespace

const Limits& limits() { return currentLimits(); }
// performOnce holds a reference to this object during a transfer, so do not call it while a
// request is running.
void setLimits(const Limits& l) { currentLimits() = l; }

void applyConnectionOptions(CURL* h, const Options& o) {
  if (!o.unixSocket.empty()) setopt(h, CURLOPT_UNIX_SOCKET_PATH, o.unixSocket.c_str());
  if (!o.caFile.empty()) setopt(h, CURLOPT_CAINFO, o.caFile.c_str());
  if (!o.caPath.empty()) setopt(h, CURLOPT_CAPATH, o.caPath.c_str());
  // Only when the caller named no certificates of its own; the search runs once per process.
  if (o.caFile.empty() && o.caPath.empty()) {
    // A libcurl copied from another distribution (the release bundle) looks
    // for the certificates where that distribution keeps them.
    static const std::string hostBundle =
        pickCaBundle(CURLFN(curl_version_info)(CURLVERSION_NOW)->cainfo,
                     [](const std::string& path) { return ::access(path.c_str(), R_OK) == 0; });
    if (!hostBundle.empty()) setopt(h, CURLOPT_CAINFO, hostBundle.c_str());
  }
  if (!o.clientCert.empty()) setopt(h, CURLOPT_SSLCERT, o.clientCert.c_str());
  if (!o.clientKey.empty()) setopt(h, CURLOPT_SSLKEY, o.clientKey.c_str());
  setopt(h, CURLOPT_CONNECTTIMEOUT, limits().connectSeconds);
  if (o.insecure) {
    setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (o.serveConnection) {
    setopt(h, CURLOPT_PREREQFUNCTION, servePrereq);
    // libcurl keeps this pointer into the options, so they must outlive every transfer made with
    // the handle's present settings.
    setopt(h, CURLOPT_PREREQDATA, const_cast<void*>(static_cast<const void*>(&o.serveConnection)));
  }
}

std::string Response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return h.value;
  return {};
}

std::string userAgent() { return std::string("tarnwick/") + util::version(); }

std::string pickCaBundle(const char* builtIn, const std::function<bool(const std::string&)>& exists) {
  // Where Debian, Fedora/RHEL, openSUSE and others keep the system bundle.
  static const char* const kUsual[] = {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                                       "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "/etc/ssl/ca-bundle.pem",
                                       "/etc/ssl/cert.pem"};
  // The empty result means "change nothing": the built-in bundle is there.
  if (builtIn && *builtIn && exists(builtIn)) return {};
  for (const char* path : kUsual)
    if (exists(path)) return path;
  return {};
}

std::string methodWord(std::string_view method) {
  // "DELETE" becomes "Delete".
  std::string w;
  for (size_t i = 0; i < method.size(); ++i)
    w += static_cast<char>(i == 0 ? std::toupper(static_cast<unsigned char>(method[i]))
                                  : std::tolower(static_cast<unsigned char>(method[i])));
  return w;
}

std::string escapePathSegment(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes above 127 index the hex table correctly; each byte of a UTF-8
  // character is escaped by itself.
  for (unsigned char c : s) {
    if (unreserved(c) || c == '$' || c == '&' || c == '+' || c == ',' || c == ':' || c == ';' || c == '=' || c == '@') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first, then low: "/" is 0x2F and becomes "%2F".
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
      // A literal plus is escaped to "%2B" below, so the two stay distinct.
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
  // The pairs (q, "a b") and (n, "1") give "q=a+b&n=1"; an empty value still gets its "=".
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
  // The handle is made by the first perform, so a client that never sent anything has none.
  if (curl_) CURLFN(curl_easy_cleanup)(static_cast<CURL*>(curl_));
}

namespace {

// One attempt; *verdict says whether another one is worth making.
Result performOnce(CURL* h, const Options& options_, const Request& request, Request::Retry policy, int attempt,
                   bool mayRetry, Verdict* verdict) {
  // Clears all options of the previous attempt but keeps open connections, which is what makes
  // reuse of the handle worthwhile.
  CURLFN(curl_easy_reset)(h);
  const Limits& lim = limits();

  Result result;
  // Points into request and result, so both have to stay in place until curl_easy_perform returns.
  Transfer transfer{&request, &result.response};
  transfer.policy = policy;
  transfer.attempt = attempt;
  transfer.mayRetry = mayRetry;
  transfer.maxBody = lim.maxBody;
  char errbuf[CURL_ERROR_SIZE] = {0};

  setopt(h, CURLOPT_URL, request.url.c_str());
  setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for its time-outs, which would be unsafe in a program with
  // threads.
  setopt(h, CURLOPT_NOSIGNAL, 1L);
  // The temporary string is fine here, as libcurl copies string options.
  setopt(h, CURLOPT_USERAGENT, userAgent().c_str());
  setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  setopt(h, CURLOPT_HEADERDATA, &transfer);
  setopt(h, CURLOPT_WRITEFUNCTION, onWrite);
  setopt(h, CURLOPT_WRITEDATA, &transfer);
  setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (options_.timeoutMs > 0) setopt(h, CURLOPT_TIMEOUT_MS, options_.timeoutMs);
  // The progress callback also watches for signals, so it is always on.
  if (request.stallLimit && lim.stallSeconds > 0) transfer.stallAfter = std::chrono::seconds(lim.stallSeconds);
  // The clock starts now, so a connection that never moves a byte is caught as well.
  transfer.lastMove = Clock::now();
  setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  setopt(h, CURLOPT_XFERINFODATA, &transfer);
  setopt(h, CURLOPT_NOPROGRESS, 0L);
  if (options_.followRedirects) {
    setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    setopt(h, CURLOPT_MAXREDIRS, 10L);
  }
  applyConnectionOptions(h, options_);
  std::string proxy;
  if (!options_.unixSocket.empty()) {
    // An empty string, unlike leaving the option out, also overrides the proxy environment
    // variables.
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
  // Basic credentials win when both are given, so only one Authorization header is made here.
  if (!request.basicAuth && !request.bearer.empty()) {
    bearerHeader = "Authorization: Bearer " + request.bearer;
    headers = append(headers, bearerHeader.c_str());
  }

  const std::string& method = request.method;
  if (request.upload) {
    // The length of a streamed body is not known ahead.
    headers = append(headers, "Transfer-Encoding: chunked");
    setopt(h, CURLOPT_POST, 1L);
    setopt(h, CURLOPT_READFUNCTION, onRead);
    setopt(h, CURLOPT_READDATA, &transfer);
    // Changes only the method word; the transfer still runs as an upload of the POST kind.
    if (method != "POST") setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (!request.body.empty() || request.sendBody) {
    // libcurl does not copy this data, so request.body must not change during the transfer. The
    // explicit size on the next line lets it contain zero bytes.
    setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    if (method != "POST") setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "HEAD") {
    // HEAD needs this option and not just the method word, or libcurl would wait for a body that
    // does not come.
    setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  setopt(h, CURLOPT_HTTPHEADER, headers);

  CURLcode rc = CURLFN(curl_easy_perform)(h);
  // The list must live through the transfer, and the handle's pointer to it is cleared just below.
  CURLFN(curl_slist_free_all)(headers);
  // errbuf lives on this stack frame; the handle outlives it.
  setopt(h, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  // Take the status of the final response from curl, not from the header parser.
  long status = 0;
  getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status) result.response.status = status;
  // Comes before rc is judged: the abort that the exception caused would otherwise be reported as
  // a transport failure.
  if (transfer.error) std::rethrow_exception(transfer.error);
  // A stall ends with the same code; without a pending signal control goes on to the reason text
  // below.
  if (rc == CURLE_ABORTED_BY_CALLBACK) util::throwIfInterrupted(requestText(request));

  *verdict = std::move(transfer.verdict);
  // In the first and last case libcurl reports an error that our own callback provoked, so it is
  // not a failure.
  if (transfer.holdBack || rc == CURLE_OK || (transfer.aborted && rc == CURLE_WRITE_ERROR)) {
    result.ok = true;
    return result;
  }
  std::string reason;
  if (transfer.stalled) {
    reason = "no data from " + hostOf(request.url, options_) + " for " + std::to_string(lim.stallSeconds) +
             " s (TARNWICK_HTTP_STALL_SECONDS); gave up waiting";
  } else if (transfer.tooLarge) {
    reason = "the answer is larger than " + std::to_string(lim.maxBody >> 20) +
             " MiB (TARNWICK_HTTP_MAX_BODY_MB); stopped reading it";
  } else {
    // The error buffer is more specific than the general text for the code, but may be empty.
    reason = errbuf[0] ? std::string(errbuf) : std::string(CURLFN(curl_easy_strerror)(rc));
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    // Only genuine transport failures are judged here; a stall or an oversized body is not sent
    // again on their account.
    if (mayRetry) *verdict = judgeFailure(policy, rc, h, transfer);
    if (verdict->retry) verdict->reason = reason;
  }
  result.error = methodWord(method) + " \"" + request.url + "\": " + reason;
  result.unreachable = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST;
  // A response that broke off mid-body still has its status.
  result.ok = false;
  return result;
}

}  // namespace

Result Client::perform(const Request& request) {
  // A signal that is already pending stops the request before anything is sent.
  util::throwIfInterrupted(requestText(request));
  static bool globalDone = false;
  if (!globalDone) {
    CURLFN(curl_global_init)(CURL_GLOBAL_DEFAULT);
    globalDone = true;
  }
  // Made on first use and kept, so later calls can go out on the same connection.
  if (!curl_) curl_ = CURLFN(curl_easy_init)();

  Result result;
  for (const auto& hd : request.headers) {
    // A colon in the name would move the split between name and value. The check runs once, before
    // the first attempt, and the result keeps ok false.
    if (!headerSafe(hd.name) || !headerSafe(hd.value) || hd.name.find(':') != std::string::npos) {
      result.error = methodWord(request.method) + " \"" + request.url + "\": invalid header " + hd.name;
      return result;
    }
  }
  if (!headerSafe(request.bearer)) {
    result.error = methodWord(request.method) + " \"" + request.url + "\": invalid bearer token";
    return result;
  }
  Request::Retry policy = request.retry;
  if (policy == Request::Retry::Auto)
    policy = request.method == "GET" || request.method == "HEAD" ? Request::Retry::Idempotent : Request::Retry::Unsent;
  int retries = maxRetries(policy);
  // With two retries the attempts are 0, 1 and 2, and mayRetry is true for the first two only.
  for (int attempt = 0;; ++attempt) {
    Verdict verdict;
    result = performOnce(static_cast<CURL*>(curl_), options_, request, policy, attempt, attempt < retries, &verdict);
    // The second test is needed because judgeAnswer can still ask for a retry on the last attempt.
    if (!verdict.retry || attempt >= retries) {
      result.note = std::move(verdict.note);
      return result;
    }
    logging::InitLogger().Warnf("%s %s: %s; retry %d of %d in %s", request.method, shownUrl(request.url),
                                verdict.reason, attempt + 1, retries, secondsText(verdict.waitMs));
    // In slices, so that a cancelled job does not sit out the back-off.
    auto until = Clock::now() + std::chrono::milliseconds(verdict.waitMs);
    // Wakes at least every 100 ms or so to look for a signal, and sleeps no longer than what is
    // left.
    while (Clock::now() < until && !util::interruptPending())
      std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(100)));
    util::throwIfInterrupted(requestText(request));
  }
}

}  // namespace http
