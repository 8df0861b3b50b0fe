// A gRPC server over one byte stream that is already connected: the peer is
// the HTTP/2 client and sends the preface (prior knowledge, no TLS), as on a
// connection taken over from an HTTP/1.1 upgrade. HTTP/2 is libnghttp2's,
// opened on first use; gRPC's framing on top of it is five bytes a message.
//
// One thread runs the connection: it reads, writes and answers the quick
// (inline) methods at once, so they never wait behind a busy call. Every
// other call runs its handler on a thread of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "grpc/call.hpp"
#include "util/result.hpp"

namespace grpc {

// The server's end of the stream: non-blocking reads and writes over a
// descriptor that poll() can wait on.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual int fd() const = 0;
  // Bytes read; 0 at the end of the stream; -1 when nothing is there yet.
  virtual util::Result<long> readSome(char* buf, size_t len) = 0;
  // Bytes written; 0 when the peer cannot take more yet.
  virtual util::Result<size_t> writeSome(const char* buf, size_t len) = 0;
};

// A call's handler; its return value ends the call.
using Handler = std::function<Status(Call&)>;
// A unary method answered on the connection's own thread: must not block.
// Fills *response from request.
using InlineHandler = std::function<Status(const std::string& request, std::string* response)>;

// The largest request message taken, as grpc-go's default receive limit.
inline constexpr size_t kMaxMessage = 4u << 20;

class Server {
 public:
  Server();
  ~Server();  // stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Register before start(). Methods are "/package.Service/Method"; an
  // unknown method is answered Unimplemented.
  void handle(std::string method, Handler handler);
  void handleInline(std::string method, InlineHandler handler);
  // Every registered method, in registration order.
  std::vector<std::string> methods() const;

  // Serves on a thread of its own. `early` holds bytes already read from the
  // connection (those that came with the upgrade's answer).
  util::Status start(std::unique_ptr<Connection> connection, std::string early = {});
  // Ends every call, closes the connection's session and joins the threads.
  void stop();

  // Why serving ended before stop(): the connection failed or the peer broke
  // the protocol. Empty while all is well and after a clean end.
  std::string error() const;
  // The peer closed the session (or it failed): nothing more will be served.
  bool finished() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The grpc-message header value: percent-encoded as gRPC requires.
std::string encodeMessage(std::string_view message);

}  // namespace grpc
