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

 private:
  Options options_;
  void* curl_ = nullptr;
};

}  // namespace http
