// A scripted HTTP/1.1 server on 127.0.0.1 for client tests: answers each
// request with the next canned reply and records what came in.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_http {

struct Reply {
  std::string raw;     // bytes sent back verbatim
  bool close = false;  // close the connection after the reply
};

struct Seen {
  std::string head;  // request line and headers
  std::string body;
  // Counts from 1 in the order of acceptance; requests with the same number shared a connection.
  int connection = 0;
};

// One thread accepts and serves one connection at a time, so a second client waits until the first
// connection ends.
class Server {
 public:
  // No port is given to bind, so the kernel picks a free one and getsockname reads it back.
  // Listening starts before the thread does, so a client may connect as soon as the constructor
  // returns.
  explicit Server(std::vector<Reply> replies) : replies_(replies.begin(), replies.end()) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 8);
    thread_ = std::thread([this] { loop(); });
  }
  // The flag is set before shutdown wakes a blocked accept, so the loop ends. join also waits for
  // a connection still being served, which ends once the client closes it, a reply has close set
  // or the script runs out.
  ~Server() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> g(mu_);
    return seen_;
  }
  int connections() const { return connections_; }

  // Each line in extra needs its own CRLF, because the blank line follows directly.
  static Reply json(int status, const std::string& body, const std::string& extra = "") {
    return {"HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body};
  }

 private:
  void loop() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      int id = ++connections_;
      serve(c, id);
      close(c);
    }
  }
  void serve(int c, int id) {
    std::string buf;
    char tmp[4096];
    while (true) {
      size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = read(c, tmp, sizeof tmp);
        if (n <= 0) return;
        buf.append(tmp, n);
      }
      Seen s;
      s.head = buf.substr(0, end);
      s.connection = id;
      // Bytes past the head stay in buf, as they may belong to the body or to the next request.
      buf.erase(0, end + 4);
      bool chunked = lower(s.head).find("transfer-encoding: chunked") != std::string::npos;
      if (chunked) {
        // Kept raw (chunk sizes included); the last chunk has size 0.
        size_t last;
        while ((last = buf.find("0\r\n\r\n")) == std::string::npos ||
               (last != 0 && buf.compare(last - 2, 2, "\r\n") != 0)) {
          ssize_t n = read(c, tmp, sizeof tmp);
          if (n <= 0) return;
          buf.append(tmp, n);
        }
        // The closing "0\r\n\r\n" is 5 bytes long. Three one-byte chunks take 18 bytes, so last is
        // 18 and the body 23.
        s.body = buf.substr(0, last + 5);
        buf.erase(0, last + 5);
      }
      size_t clen = 0;
      auto p = lower(s.head).find("content-length:");
      // "content-length:" has 15 characters, and lower keeps positions unchanged, so the offset
      // also fits the original head. Without the header the length stays 0.
      if (p != std::string::npos) clen = std::stoul(s.head.substr(p + 15));
      while (buf.size() < clen) {
        ssize_t n = read(c, tmp, sizeof tmp);
        if (n <= 0) return;
        buf.append(tmp, n);
      }
      if (!chunked) {
        s.body = buf.substr(0, clen);
        buf.erase(0, clen);
      }
      Reply r;
      {
        std::lock_guard<std::mutex> g(mu_);
        // Recorded before the reply is written, so a caller that has its answer will find the
        // request in seen().
        seen_.push_back(s);
        if (replies_.empty()) return;
        r = replies_.front();
        replies_.pop_front();
      }
      size_t off = 0;
      // write may take only part of a large reply, so it goes on from where it stopped.
      while (off < r.raw.size()) {
        ssize_t n = write(c, r.raw.data() + off, r.raw.size() - off);
        if (n <= 0) return;
        off += n;
      }
      if (r.close) return;
    }
  }
  static std::string lower(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  }

  int fd_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  // Guards replies_ and seen_, which the server thread and the test both use.
  std::mutex mu_;
  std::deque<Reply> replies_;
  std::vector<Seen> seen_;
};

}  // namespace testing_http
