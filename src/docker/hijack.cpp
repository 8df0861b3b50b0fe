#include "docker/hijack.hpp"

#include <strings.h>

#include <cstdlib>

namespace docker {
namespace {

constexpr size_t kMaxHeader = 64 * 1024;

// A header value from outside (a directory's name) must not end the line.
std::string headerValue(const std::string& v) {
  std::string out = v;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  return out;
}

}  // namespace

util::Result<Hijacked> hijack(Engine& engine, const std::string& what, const std::string& target,
                              const std::string& proto,
                              const std::vector<std::pair<std::string, std::string>>& headers) {
  const std::string malformed = "malformed " + what + " response from the daemon";
  auto conn = std::make_unique<http::RawConnection>(engine.config().options);
  if (auto st = conn->connect(engine.origin() + "/"); !st) return util::errorOf(st);
  std::string host = engine.config().options.unixSocket.empty()
                         ? engine.origin().substr(engine.origin().find("://") + 3)
                         : std::string("localhost");
  std::string request = "POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: " + http::userAgent() +
                        "\r\nContent-Length: 0\r\nConnection: Upgrade\r\nUpgrade: " + proto + "\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + headerValue(value) + "\r\n";
  request += "\r\n";
  if (auto st = conn->sendAll(request); !st) return util::errorOf(st);

  std::string buf;
  char chunk[8192];
  size_t end;
  for (;;) {
    end = buf.find("\r\n\r\n");
    if (end != std::string::npos) break;
    if (buf.size() > kMaxHeader) return util::fail(malformed);
    auto n = conn->recv(chunk, sizeof chunk);
    if (!n) return util::errorOf(n);
    if (*n == 0) return util::fail("the daemon closed the connection before answering");
    buf.append(chunk, *n);
  }
  std::string head = buf.substr(0, end);
  Hijacked out;
  std::string rest = buf.substr(end + 4);
  if (head.rfind("HTTP/", 0) == 0) {
    size_t sp = head.find(' ');
    if (sp != std::string::npos) out.status = std::strtol(head.c_str() + sp + 1, nullptr, 10);
  }
  if (out.status == 101 || out.status == 200) {
    out.conn = std::move(conn);
    out.early = std::move(rest);
    return out;
  }
  if (out.status == 0) return util::fail(malformed);
  // An error answer: read its body (Content-Length, or up to the end).
  size_t length = std::string::npos;
  for (size_t pos = head.find("\r\n"); pos != std::string::npos; pos = head.find("\r\n", pos + 2)) {
    std::string line = head.substr(pos + 2, head.find("\r\n", pos + 2) - pos - 2);
    if (strncasecmp(line.c_str(), "content-length:", 15) == 0) length = std::strtoul(line.c_str() + 15, nullptr, 10);
  }
  while (rest.size() < std::min(length, kMaxHeader)) {
    auto n = conn->recv(chunk, sizeof chunk);
    if (!n || *n == 0) break;
    rest.append(chunk, *n);
  }
  out.refusal = daemonError(out.status, rest);
  return out;
}

}  // namespace docker
