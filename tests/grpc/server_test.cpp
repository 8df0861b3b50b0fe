// The gRPC server against an HTTP/2 client (libnghttp2's client side) over a
// socket pair: framing, statuses in headers and trailers, the inline methods
// answered while a threaded call is busy, flow control on long answers, and
// limits on what the peer may send.
#include <fcntl.h>
#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "grpc/server.hpp"
#include "util/dynlib.hpp"

namespace {

class SocketConnection final : public grpc::Connection {
 public:
  explicit SocketConnection(int fd) : fd_(fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }
  ~SocketConnection() override { ::close(fd_); }
  int fd() const override { return fd_; }
  util::Result<long> readSome(char* buf, size_t len) override {
    ssize_t n = ::read(fd_, buf, len);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EAGAIN) return -1L;
    return util::fail("read failed");
  }
  util::Result<size_t> writeSome(const char* buf, size_t len) override {
    ssize_t n = ::send(fd_, buf, len, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EAGAIN) return size_t{0};
    return util::fail("write failed");
  }

 private:
  int fd_;
};

std::string frame(std::string_view m) {
  std::string out(5, '\0');
  auto n = static_cast<uint32_t>(m.size());
  out[1] = static_cast<char>(n >> 24);
  out[2] = static_cast<char>(n >> 16);
  out[3] = static_cast<char>(n >> 8);
  out[4] = static_cast<char>(n);
  return out + std::string(m);
}

// One request as the engine sends it, and what came back.
struct Exchange {
  std::string path;
  std::string body;                            // framed messages
  std::map<std::string, std::string> headers;  // response headers and trailers
  std::string data;                            // response body
  bool closed = false;
  uint32_t resetCode = 0;

  // The response body cut into messages.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    size_t pos = 0;
    while (data.size() - pos >= 5) {
      auto b = reinterpret_cast<const unsigned char*>(data.data() + pos);
      size_t n = size_t{b[1]} << 24 | size_t{b[2]} << 16 | size_t{b[3]} << 8 | b[4];
      out.emplace_back(data, pos + 5, n);
      pos += 5 + n;
    }
    return out;
  }
};

// An HTTP/2 client on the other end of the pair.
class Client {
 public:
  explicit Client(int fd) : fd_(fd) {
    nghttp2_session_callbacks* cb = nullptr;
    NGHTTP2(nghttp2_session_callbacks_new)(&cb);
    NGHTTP2(nghttp2_session_callbacks_set_on_header_callback)
    (cb, [](nghttp2_session*, const nghttp2_frame* f, const uint8_t* n, size_t nl, const uint8_t* v, size_t vl, uint8_t,
            void* u) {
      auto* self = static_cast<Client*>(u);
      if (auto* e = self->find(f->hd.stream_id))
        e->headers[std::string(reinterpret_cast<const char*>(n), nl)] =
            std::string(reinterpret_cast<const char*>(v), vl);
      return 0;
    });
    NGHTTP2(nghttp2_session_callbacks_set_on_data_chunk_recv_callback)
    (cb, [](nghttp2_session*, uint8_t, int32_t id, const uint8_t* d, size_t len, void* u) {
      if (auto* e = static_cast<Client*>(u)->find(id)) e->data.append(reinterpret_cast<const char*>(d), len);
      return 0;
    });
    NGHTTP2(nghttp2_session_callbacks_set_on_stream_close_callback)
    (cb, [](nghttp2_session*, int32_t id, uint32_t code, void* u) {
      if (auto* e = static_cast<Client*>(u)->find(id)) {
        e->closed = true;
        e->resetCode = code;
      }
      return 0;
    });
    NGHTTP2(nghttp2_session_client_new)(&session_, cb, this);
    NGHTTP2(nghttp2_session_callbacks_del)(cb);
    NGHTTP2(nghttp2_submit_settings)(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
  }
  ~Client() { NGHTTP2(nghttp2_session_del)(session_); }

  // Starts a call; `halfClose` ends the request stream after the body.
  int32_t start(Exchange* e, bool halfClose = true) {
    static const std::string m = ":method", post = "POST", scheme = ":scheme", http = "http", path = ":path",
                             auth = ":authority", host = "localhost", ct = "content-type", grpc = "application/grpc",
                             te = "te", trailers = "trailers";
    auto nv = [](const std::string& a, const std::string& b) {
      return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(a.data())),
                        reinterpret_cast<uint8_t*>(const_cast<char*>(b.data())), a.size(), b.size(),
                        NGHTTP2_NV_FLAG_NONE};
    };
    nghttp2_nv h[] = {nv(m, post), nv(scheme, http), nv(path, e->path), nv(auth, host), nv(ct, grpc), nv(te, trailers)};
    nghttp2_data_provider p;
    p.source.ptr = e;
    p.read_callback = [](nghttp2_session*, int32_t, uint8_t* buf, size_t len, uint32_t* flags, nghttp2_data_source* src,
                         void*) -> ssize_t {
      auto* ex = static_cast<Exchange*>(src->ptr);
      size_t n = std::min(len, ex->body.size());
      std::memcpy(buf, ex->body.data(), n);
      ex->body.erase(0, n);
      if (ex->body.empty()) *flags |= NGHTTP2_DATA_FLAG_EOF;
      return static_cast<ssize_t>(n);
    };
    // Without a body the request stays open: headers alone, no END_STREAM.
    int32_t id = halfClose ? NGHTTP2(nghttp2_submit_request)(session_, nullptr, h, 6, &p, nullptr)
                           : NGHTTP2(nghttp2_submit_headers)(session_, NGHTTP2_FLAG_NONE, -1, nullptr, h, 6, nullptr);
    open_[id] = e;
    return id;
  }

  // Moves bytes both ways until done() or the time runs out.
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    char buf[16384];
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      const uint8_t* out = nullptr;
      ssize_t n;
      while ((n = NGHTTP2(nghttp2_session_mem_send)(session_, &out)) > 0) {
        pending_.append(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
      }
      while (!pending_.empty()) {
        ssize_t w = ::send(fd_, pending_.data(), pending_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w <= 0) break;
        pending_.erase(0, static_cast<size_t>(w));
      }
      struct pollfd p {
        fd_, POLLIN, 0
      };
      if (::poll(&p, 1, 20) > 0) {
        ssize_t r = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (r <= 0) return done();
        NGHTTP2(nghttp2_session_mem_recv)(session_, reinterpret_cast<uint8_t*>(buf), static_cast<size_t>(r));
      }
    }
    return true;
  }

  nghttp2_session* session() { return session_; }

 private:
  Exchange* find(int32_t id) {
    auto it = open_.find(id);
    return it == open_.end() ? nullptr : it->second;
  }
  int fd_;
  nghttp2_session* session_ = nullptr;
  std::map<int32_t, Exchange*> open_;
  std::string pending_;
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
  void TearDown() override {
    server_.stop();
    ::close(fds_[1]);
  }
  void start() { ASSERT_TRUE(server_.start(std::make_unique<SocketConnection>(fds_[0]))); }
  int fds_[2] = {-1, -1};
  grpc::Server server_;
};

TEST_F(ServerTest, AnswersCallsWithMessagesAndStatuses) {
  server_.handle("/t.S/Echo", [](grpc::Call& call) {
    while (auto m = call.read()) {
      std::string r(m->rbegin(), m->rend());
      if (!call.write(r)) break;
    }
    return grpc::Status::ok();
  });
  server_.handle("/t.S/Fail", [](grpc::Call& call) {
    (void)call.read();
    return grpc::Status{grpc::Code::NotFound, "secret x not found: 100% \n"};
  });
  EXPECT_EQ(server_.methods(), (std::vector<std::string>{"/t.S/Echo", "/t.S/Fail"}));
  start();
  Client client(fds_[1]);
  Exchange echo{"/t.S/Echo", frame("abc") + frame("") + frame(std::string(70000, 'z'))};
  Exchange fail{"/t.S/Fail", frame("q")};
  Exchange unknown{"/t.S/Nope", frame("q")};
  client.start(&echo);
  client.start(&fail);
  client.start(&unknown);
  ASSERT_TRUE(client.pump([&] { return echo.closed && fail.closed && unknown.closed; }));

  EXPECT_EQ(echo.headers[":status"], "200");
  EXPECT_EQ(echo.headers["content-type"], "application/grpc");
  EXPECT_EQ(echo.messages(), (std::vector<std::string>{"cba", "", std::string(70000, 'z')}));
  EXPECT_EQ(echo.headers["grpc-status"], "0");
  EXPECT_EQ(fail.headers["grpc-status"], "5");
  EXPECT_EQ(fail.headers["grpc-message"], "secret x not found: 100%25 %0A");
  EXPECT_EQ(unknown.headers["grpc-status"], "12");
  EXPECT_TRUE(unknown.data.empty());
}

TEST_F(ServerTest, InlineMethodAnswersWhileACallIsBusyAndLongAnswersFlow) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  server_.handleInline("/t.S/Check", [](const std::string& req, std::string* resp) {
    *resp = "ok:" + req;
    return grpc::Status::ok();
  });
  // Far beyond every window: the writer must wait for the reader, not fail.
  const size_t kChunks = 200, kChunk = 32 * 1024;
  server_.handle("/t.S/Big", [&](grpc::Call& call) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
    for (size_t i = 0; i < kChunks; ++i)
      if (!call.write(std::string(kChunk, static_cast<char>('a' + i % 26)))) return grpc::Status{grpc::Code::Aborted};
    return grpc::Status::ok();
  });
  start();
  Client client(fds_[1]);
  Exchange big{"/t.S/Big", frame("go")};
  Exchange check{"/t.S/Check", frame("ping")};
  client.start(&big);
  client.start(&check);
  ASSERT_TRUE(client.pump([&] { return check.closed; }));
  EXPECT_EQ(check.messages(), std::vector<std::string>{"ok:ping"});
  EXPECT_FALSE(big.closed);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(client.pump([&] { return big.closed; }, std::chrono::seconds(30)));
  auto got = big.messages();
  ASSERT_EQ(got.size(), kChunks);
  for (size_t i = 0; i < kChunks; ++i) EXPECT_EQ(got[i], std::string(kChunk, static_cast<char>('a' + i % 26))) << i;
  EXPECT_EQ(big.headers["grpc-status"], "0");
}

TEST_F(ServerTest, RefusesOversizedOrCompressedMessages) {
  std::atomic<int> seen{0};
  server_.handle("/t.S/Any", [&](grpc::Call& call) {
    while (call.read()) ++seen;
    return grpc::Status::ok();
  });
  start();
  Client client(fds_[1]);
  std::string huge(5, '\0');
  huge[1] = 0x7f;  // a length of about 2 GiB announced
  std::string compressed = frame("x");
  compressed[0] = 1;
  Exchange a{"/t.S/Any", huge}, b{"/t.S/Any", compressed}, ok{"/t.S/Any", frame("fine")};
  client.start(&a);
  client.start(&b);
  client.start(&ok);
  ASSERT_TRUE(client.pump([&] { return a.closed && b.closed && ok.closed; }));
  EXPECT_NE(a.resetCode, 0u);
  EXPECT_NE(b.resetCode, 0u);
  EXPECT_EQ(ok.headers["grpc-status"], "0");
  EXPECT_EQ(seen.load(), 1);
}

TEST_F(ServerTest, StopEndsBlockedCallsAndAPeerThatLeavesFinishesTheServer) {
  std::atomic<bool> readEnded{false};
  server_.handle("/t.S/Wait", [&](grpc::Call& call) {
    while (call.read()) {
    }
    readEnded = true;
    return grpc::Status::ok();
  });
  start();
  {
    Client client(fds_[1]);
    Exchange wait{"/t.S/Wait", ""};
    client.start(&wait, false);  // never half-closed
    client.pump([&] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(readEnded);
  }
  ::shutdown(fds_[1], SHUT_RDWR);
  for (int i = 0; i < 200 && !server_.finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(server_.finished());
  server_.stop();
  EXPECT_TRUE(readEnded);
  EXPECT_EQ(server_.error(), "");
}

TEST(GrpcMessage, PercentEncodesWhatIsNotPrintable) {
  EXPECT_EQ(grpc::encodeMessage("plain text"), "plain text");
  EXPECT_EQ(grpc::encodeMessage("50%\r\n\xc3\xa9"), "50%25%0D%0A%C3%A9");
}

}  // namespace
