/*
 * Opens a connection through libcurl and then moves raw bytes over it, with curl handling the
 * connecting and any TLS but no HTTP exchange. connect() must succeed before anything is sent or
 * received, since it creates the handle the other methods use and the destructor frees. sendAll()
 * and recv() block by retrying after waitFor() whenever curl reports CURLE_AGAIN. recvSome() and
 * sendSome() make a single attempt and leave the waiting to the caller, who polls socket().
 */
#include "http/raw_connection.hpp"
#include "http/curl_options.hpp"

#include <curl/curl.h>
#include <poll.h>

#include <cerrno>

#include "util/dynlib.hpp"
#include "util/interrupt.hpp"

namespace http {
namespace {

// True means that poll reported something, which may be an error or hangup rather than the
// requested event; the caller's next curl call then finds out which. False covers a missing
// socket, a pending interrupt and a failed poll alike.
bool waitFor(CURL* h, short events) {
  curl_socket_t sock = CURL_SOCKET_BAD;
  if (getinfo(h, CURLINFO_ACTIVESOCKET, &sock) != CURLE_OK || sock == CURL_SOCKET_BAD) return false;
  struct pollfd p {
    sock, events, 0
  };
  // Wakes up now and then: a signal that arrives just before poll would
  // otherwise go unnoticed until the peer sends something.
  for (;;) {
    if (util::interruptPending()) return false;
    int rc = ::poll(&p, 1, 250);
    if (rc > 0) return true;
    // EINTR goes round again, so the interrupt check at the top decides whether the signal ends
    // the wait.
    if (rc < 0 && errno != EINTR) return false;
  }
}

}  // namespace

RawConnection::RawConnection(Options options) : options_(std::move(options)) {}

RawConnection::~RawConnection() {
  if (curl_) CURLFN(curl_easy_cleanup)(static_cast<CURL*>(curl_));
}

util::Status RawConnection::connect(const std::string& url) {
  CURLFN(curl_global_init)(CURL_GLOBAL_DEFAULT);
  curl_ = CURLFN(curl_easy_init)();
  if (!curl_) return util::fail("could not create a connection handle");
  CURL* h = static_cast<CURL*>(curl_);
  char errbuf[CURL_ERROR_SIZE] = {0};
  setopt(h, CURLOPT_URL, url.c_str());
  // Makes curl_easy_perform stop once the connection is set up, which is what allows
  // curl_easy_send and curl_easy_recv on this handle.
  setopt(h, CURLOPT_CONNECT_ONLY, 1L);
  setopt(h, CURLOPT_NOSIGNAL, 1L);
  setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  applyConnectionOptions(h, options_);
  CURLcode rc = CURLFN(curl_easy_perform)(h);
  // The handle outlives this function but errbuf does not, so curl must drop the pointer before
  // the return.
  setopt(h, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  if (rc != CURLE_OK) {
    std::string reason = errbuf[0] ? std::string(errbuf) : std::string(CURLFN(curl_easy_strerror)(rc));
    return util::fail("Post \"" + url + "\": " + reason);
  }
  // Nothing is sent through curl here, so its pre-request hook may not run.
  if (options_.serveConnection) return options_.serveConnection();
  return {};
}

util::Status RawConnection::sendAll(std::string_view data) {
  CURL* h = static_cast<CURL*>(curl_);
  while (!data.empty()) {
    size_t sent = 0;
    CURLcode rc = CURLFN(curl_easy_send)(h, data.data(), data.size(), &sent);
    if (rc == CURLE_AGAIN) {
      if (!waitFor(h, POLLOUT)) return util::fail("connection lost");
      continue;
    }
    if (rc != CURLE_OK) return util::fail(CURLFN(curl_easy_strerror)(rc));
    // curl may accept only part of the data: with 10 bytes offered and 4 sent, the next round
    // offers the remaining 6.
    data.remove_prefix(sent);
  }
  return {};
}

util::Result<size_t> RawConnection::recv(char* buf, size_t len) {
  CURL* h = static_cast<CURL*>(curl_);
  for (;;) {
    size_t got = 0;
    // Read before waiting: with TLS, decrypted bytes may already sit in the library, where poll on
    // the socket would not show them.
    CURLcode rc = CURLFN(curl_easy_recv)(h, buf, len, &got);
    if (rc == CURLE_OK) return got;
    if (rc == CURLE_AGAIN) {
      if (!waitFor(h, POLLIN)) return util::fail("connection lost");
      continue;
    }
    return util::fail(CURLFN(curl_easy_strerror)(rc));
  }
}

int RawConnection::socket() const {
  curl_socket_t sock = CURL_SOCKET_BAD;
  if (!curl_ || getinfo(static_cast<CURL*>(curl_), CURLINFO_ACTIVESOCKET, &sock) != CURLE_OK) return -1;
  return sock == CURL_SOCKET_BAD ? -1 : static_cast<int>(sock);
}

util::Result<long> RawConnection::recvSome(char* buf, size_t len) {
  size_t got = 0;
  CURLcode rc = CURLFN(curl_easy_recv)(static_cast<CURL*>(curl_), buf, len, &got);
  if (rc == CURLE_OK) return static_cast<long>(got);
  // Kept apart from 0, which means that the peer has closed the stream.
  if (rc == CURLE_AGAIN) return -1L;
  return util::fail(CURLFN(curl_easy_strerror)(rc));
}

util::Result<size_t> RawConnection::sendSome(std::string_view data) {
  size_t sent = 0;
  CURLcode rc = CURLFN(curl_easy_send)(static_cast<CURL*>(curl_), data.data(), data.size(), &sent);
  if (rc == CURLE_OK) return sent;
  if (rc == CURLE_AGAIN) return size_t{0};
  return util::fail(CURLFN(curl_easy_strerror)(rc));
}

}  // namespace http
