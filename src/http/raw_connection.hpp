// A plain byte connection to an HTTP server (unix socket, TCP or TLS, set up
// like http::Client), for protocols that take over the connection after the
// response headers, such as the Docker Engine's attach.
#pragma once

#include <string>
#include <string_view>

#include "http/client.hpp"
#include "util/result.hpp"

namespace http {

class RawConnection {
 public:
  explicit RawConnection(Options options);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Connects to the scheme, host and port of url.
  util::Status connect(const std::string& url);
  util::Status sendAll(std::string_view data);
  // Waits for data; the byte count, 0 at the end of the stream.
  util::Result<size_t> recv(char* buf, size_t len);

  // For an event loop of the caller's: the socket to poll, and reads and
  // writes that never wait. recvSome gives -1 when nothing is there yet, 0 at
  // the end of the stream; sendSome gives 0 when the socket is full.
  int socket() const;
  util::Result<long> recvSome(char* buf, size_t len);
  util::Result<size_t> sendSome(std::string_view data);

 private:
  Options options_;
  void* curl_ = nullptr;
};

}  // namespace http
