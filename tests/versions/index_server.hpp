// A loopback HTTP server for the package index client tests: answers each
// request from a handler and keeps the request heads it saw.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace versions::testing {

struct Answer {
  int status = 200;
  std::string body;
  // When set, written as the whole answer instead of status and body.
  std::string raw;
};

// Connections are served one after another on a single background thread, which also runs the
// handler. A handler that captures test variables by reference therefore reads them from another
// thread.
class IndexServer {
 public:
  // Port 0 lets the system pick a free port, which getsockname reads back. The socket listens
  // before the constructor returns, so a client can connect at once. The thread starts in the
  // body, when mu_ and requests_, declared after thread_, already exist.
  explicit IndexServer(std::function<Answer(const std::string& path)> handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  // The join must come before the close, as the loop still polls fd_ until it sees stop_.
  ~IndexServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
  }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms timeout lets the loop look at stop_ again when no client connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      serve(c);
      ::close(c);
    }
  }
  void serve(int c) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) return;
      head.append(buf, static_cast<size_t>(n));
    }
    {
      // The head is stored before the answer goes out, so a client that has its answer will find
      // its request in requests().
      std::lock_guard<std::mutex> g(mu_);
      requests_.push_back(head.substr(0, head.find("\r\n\r\n")));
    }
    size_t sp1 = head.find(' ');
    size_t sp2 = head.find(' ', sp1 + 1);
    Answer a = handler_(head.substr(sp1 + 1, sp2 - sp1 - 1));
    std::string out = a.raw;
    if (out.empty()) {
      out = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nContent-Length: " + std::to_string(a.body.size()) +
            "\r\nConnection: close\r\n\r\n" + a.body;
    }
    size_t off = 0;
    while (off < out.size()) {
      // MSG_NOSIGNAL turns a client that hung up into a failed send instead of a SIGPIPE that
      // would end the test process.
      ssize_t n = ::send(c, out.data() + off, out.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }

  std::function<Answer(const std::string&)> handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
};

}  // namespace versions::testing
