// moby.sshforward.v1.SSH: `RUN --mount=type=ssh` reaches the runner's ssh
// agent. Each agent connection in the container is one ForwardAgent call
// carrying the agent protocol's bytes both ways; the keys never leave the
// agent.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "docker/session.hpp"
#include "grpc/wire.hpp"
#include "util/interrupt.hpp"

namespace docker {
namespace {

// Returns a pointer into agents, or null when no id matches, so the vector must outlive its use.
// If an id is repeated, the first entry wins.
const SshAgent* find(const std::vector<SshAgent>& agents, const std::string& id) {
  for (const auto& a : agents)
    if (a.id == id) return &a;
  return nullptr;
}

grpc::Status unknown(const std::string& id) {
  return {grpc::Code::NotFound, "no SSH agent \"" + id + "\" was forwarded (--ssh)"};
}

// Returns a connected descriptor that the caller must close, or -1 with *err set.
int connectAgent(const std::string& path, std::string* err) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The >= keeps a byte for the terminating NUL, which the memcpy below copies along.
  if (path.size() >= sizeof addr.sun_path) {
    *err = "socket path too long";
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    *err = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Loops because send may take only part of the data. Empty data succeeds without a send.
bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to an agent that hung up into an error return instead of a
    // SIGPIPE, which by default ends the process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

grpc::Status forward(grpc::Call& call, const std::vector<SshAgent>& agents) {
  auto ids = grpc::values(call.metadata(), "buildkit.ssh.id");
  // A missing or empty id means "default", the same rule CheckAgent applies.
  std::string id = ids.empty() || ids[0].empty() ? "default" : ids[0];
  const SshAgent* agent = find(agents, id);
  if (!agent) return unknown(id);
  std::string err;
  int fd = connectAgent(agent->socket, &err);
  if (fd < 0) return {grpc::Code::Unavailable, "cannot reach the SSH agent \"" + id + "\": " + err};

  // Agent to engine on a thread of its own; engine to agent here.
  std::thread back([&call, fd] {
    char buf[32 * 1024];
    for (;;) {
      struct pollfd p {
        fd, POLLIN, 0
      };
      // The 250 ms limit lets the loop notice an ended call while the agent stays silent; without
      // it the join below could wait forever.
      int rc = ::poll(&p, 1, 250);
      if (call.ended()) return;
      if (rc < 0 && errno != EINTR) return;
      if (rc <= 0) continue;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      if (!call.write(grpc::wire::Writer().bytes(1, std::string_view(buf, static_cast<size_t>(n))).take())) return;
    }
  });
  grpc::Status status;
  while (auto message = call.read()) {
    // Stays empty if the message has no field 1, and sendAll then writes nothing.
    std::string_view data;
    std::string e;
    bool ok = grpc::wire::message(*message, &e, [&](uint32_t f, uint32_t t, grpc::wire::Reader& r) {
      if (f == 1) return r.bytes(t, &data);
      return r.skip(t);
    });
    if (!ok) {
      status = {grpc::Code::InvalidArgument, "malformed message: " + e};
      break;
    }
    if (!sendAll(fd, data)) break;
  }
  // The container closed its end: let the agent finish its answer.
  ::shutdown(fd, SHUT_WR);
  // The join comes before close because the thread still polls and reads fd; once closed, that
  // number could be given to another file.
  back.join();
  ::close(fd);
  return status;
}

}  // namespace

void addSsh(grpc::Server& server, std::vector<SshAgent> agents) {
  // Both handlers hold the same read-only list, so the pointer find returns stays valid for a
  // whole call.
  auto shared = std::make_shared<const std::vector<SshAgent>>(std::move(agents));
  server.handle("/moby.sshforward.v1.SSH/CheckAgent", [shared](grpc::Call& call) {
    auto field = grpc::requestField(call, 1);
    if (!field) return grpc::Status{grpc::Code::InvalidArgument, field.error()};
    std::string id = *field;
    if (id.empty()) id = "default";
    if (!find(*shared, id)) return unknown(id);
    call.write("");
    return grpc::Status::ok();
  });
  server.handle("/moby.sshforward.v1.SSH/ForwardAgent", [shared](grpc::Call& call) { return forward(call, *shared); });
}

}  // namespace docker
