// A plain byte connection to an HTTP server (unix socket, TCP or TLS, set up
// like http::Client), for protocols that take over the connection after the
// response headers, such as the Docker Engine's attach.
#pragma once

#include <string>
#include <string_view>

#include "http/client.hpp"

namespace http {

class RawConnection {
 public:
  explicit RawConnection(Options options);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Connects to the scheme, host and port of url. "" on success, else the error.
  std::string connect(const std::string& url);
  // "" on success, else the error.
  std::string sendAll(std::string_view data);
  // Waits for data; the byte count, 0 at the end of the stream, -1 and *err on failure.
  long recv(char* buf, size_t len, std::string* err);

 private:
  Options options_;
  void* curl_ = nullptr;
};

}  // namespace http
