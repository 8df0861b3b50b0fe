/*
 * Opens the session through which the engine calls back into this process during a build, and
 * makes the identifiers that go with it. Session::open registers the services, announces their
 * method names in the headers of the upgrade request and then starts the gRPC server on the
 * hijacked connection. Registration has to come first, because the headers are taken from the
 * server's method list. A refusal by the engine comes back as text in Opened rather than as an
 * error.
 */
#include "docker/session.hpp"

#include <sys/random.h>

#include <fstream>

#include "docker/context_store.hpp"
#include "docker/hijack.hpp"
#include "util/files.hpp"

namespace docker {
namespace {

std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(out.data() + got, n - got, 0);
    if (r > 0) got += static_cast<size_t>(r);
    else if (errno != EINTR) break;
  }
  return out;
}

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The server's end of the hijacked connection.
class EngineConnection final : public grpc::Connection {
 public:
  explicit EngineConnection(std::unique_ptr<http::RawConnection> conn) : conn_(std::move(conn)) {}
  int fd() const override { return conn_->socket(); }
  util::Result<long> readSome(char* buf, size_t len) override { return conn_->recvSome(buf, len); }
  util::Result<size_t> writeSome(const char* buf, size_t len) override {
    return conn_->sendSome(std::string_view(buf, len));
  }

 private:
  std::unique_ptr<http::RawConnection> conn_;
};

}  // namespace

std::string newSessionID() {
  // A 136-bit number in base 36, 25 digits with leading zeros.
  std::string bytes = randomBytes(17);
  std::vector<unsigned> n(bytes.begin(), bytes.end());
  // char may be signed, so a byte such as 0xff would arrive as a huge unsigned value; the mask
  // brings it back to 0..255.
  for (auto& v : n) v &= 0xff;
  std::string out;
  for (int digit = 0; digit < 25; ++digit) {
    unsigned rem = 0;
    for (auto& v : n) {
      // Long division of the base-256 number by 36, most significant byte first: rem is at most
      // 35, so cur stays below 36 * 256 and v below 256. The remainder is the next digit from the
      // right. 36^25 is about 2^129, so what is left of the number after 25 digits is dropped.
      unsigned cur = rem * 256 + v;
      v = cur / 36;
      rem = cur % 36;
    }
    out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[rem]);
  }
  return out;
}

std::string newBuildID() { return hex(randomBytes(32)); }

std::string sessionSharedKey(const std::string& configDir, const std::string& directory) {
  // The Docker CLI's node ID file: builds by either client share the key.
  std::string node;
  if (!configDir.empty()) {
    std::string path = configDir + "/.buildNodeID";
    std::ifstream in(path);
    std::getline(in, node);
    // A missing file leaves node empty and fails this check like a short or damaged one; a new ID
    // then replaces it.
    if (node.size() != 64 || node.find_first_not_of("0123456789abcdef") != std::string::npos) {
      node = hex(randomBytes(32));
      // Not kept, the key changes with every build and the engine sends the
      // whole directory each time; nothing worse.
      (void)util::makeDirectories(configDir, 0700);
      (void)util::writeFileAtomic(path, node, 0600);
    }
  }
  // Without a configuration directory node stays empty and the key depends on the directory alone.
  return contextStoreId(node + ":" + directory);
}

util::Result<Session::Opened> Session::open(Engine& engine, const std::string& name, const std::string& sharedKey,
                                            SessionServices services) {
  std::unique_ptr<Session> s(new Session());
  s->id_ = newSessionID();
  addHealth(s->server_);
  if (services.diffCopy) s->server_.handle("/moby.filesync.v1.FileSync/DiffCopy", std::move(services.diffCopy));
  addAuth(s->server_, std::move(services.credentials));
  if (!services.secrets.empty()) addSecrets(s->server_, std::move(services.secrets));
  if (!services.agents.empty()) addSsh(s->server_, std::move(services.agents));

  std::vector<std::pair<std::string, std::string>> headers = {
      {"X-Docker-Expose-Session-Uuid", s->id_},
      {"X-Docker-Expose-Session-Name", name},
      {"X-Docker-Expose-Session-Sharedkey", sharedKey},
  };
  // One line per method: the engine reads the header's values one by one.
  for (const auto& m : s->server_.methods()) headers.emplace_back("X-Docker-Expose-Session-Grpc-Method", m);
  auto h = hijack(engine, "session", "/session", "h2c", headers);
  if (!h) return util::errorOf(h);
  Opened out;
  if (!h->conn) {
    out.refusal = h->refusal;
    return out;
  }
  if (auto st = s->server_.start(std::make_unique<EngineConnection>(std::move(h->conn)), std::move(h->early)); !st)
    return util::errorOf(st);
  out.session = std::move(s);
  return out;
}

// A caller that closes the session first makes stop() run twice.
Session::~Session() { close(); }

std::string Session::error() const { return server_.error(); }

void Session::close() { server_.stop(); }

}  // namespace docker
