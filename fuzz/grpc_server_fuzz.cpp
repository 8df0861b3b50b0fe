// Whatever an engine sends on a session's connection: HTTP/2 frames, gRPC
// framing and request messages reach the server's callbacks and handlers,
// which must neither crash nor hang, and must end when the peer does.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "grpc/server.hpp"

namespace {

// Hands out the input, then the end of the stream; swallows what is written.
class InputConnection final : public grpc::Connection {
 public:
  explicit InputConnection(std::string data) : data_(std::move(data)), fd_(::eventfd(1, EFD_CLOEXEC)) {}
  ~InputConnection() override { ::close(fd_); }
  int fd() const override { return fd_; }  // always readable
  util::Result<long> readSome(char* buf, size_t len) override {
    size_t n = std::min(len, data_.size() - pos_);
    // Small pieces, so frames are split at every place.
    n = std::min<size_t>(n, 1 + pos_ % 97);
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return static_cast<long>(n);
  }
  util::Result<size_t> writeSome(const char*, size_t len) override { return len; }

 private:
  std::string data_;
  size_t pos_ = 0;
  int fd_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  grpc::Server server;
  server.handleInline("/grpc.health.v1.Health/Check", [](const std::string& req, std::string* resp) {
    *resp = req;
    return grpc::Status::ok();
  });
  server.handle("/s.S/Field", [](grpc::Call& call) {
    auto f = grpc::requestField(call, 1);
    if (f) call.write(*f);
    return f ? grpc::Status::ok() : grpc::Status{grpc::Code::InvalidArgument, f.error()};
  });
  server.handle("/s.S/Echo", [](grpc::Call& call) {
    while (auto m = call.read())
      if (!call.write(*m)) break;
    return grpc::Status::ok();
  });
  std::string input = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  input.append(reinterpret_cast<const char*>(data), size);
  if (!server.start(std::make_unique<InputConnection>(std::move(input)))) return 0;
  while (!server.finished()) ::poll(nullptr, 0, 1);
  server.stop();
  return 0;
}
