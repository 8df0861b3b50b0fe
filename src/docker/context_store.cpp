/*
 * Works out which Docker context is in use and reads its endpoint from the client's config
 * directory. The name is settled first, from the environment or else config.json; its hash then
 * gives the one folder id under which both the metadata and the TLS files lie. A missing
 * config.json just means the default context, while a named context that is absent, unreadable or
 * without a host is an error.
 */
#include "docker/context_store.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "docker/credentials.hpp"
#include "util/dynlib.hpp"

namespace docker {
namespace {

// 0 read, 1 absent, -1 unreadable (*err).
int readFile(const std::string& path, std::string* out, std::string* err) {
  // Only ENOENT and ENOTDIR count as absent. Other failures, such as a directory without search
  // permission, go on to the open below and end as -1 with a message.
  if (access(path.c_str(), F_OK) != 0 && (errno == ENOENT || errno == ENOTDIR)) return 1;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *err = "could not read " + path + ": " + std::strerror(errno);
    return -1;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return 0;
}

std::string existing(const std::string& path) { return access(path.c_str(), F_OK) == 0 ? path : ""; }

}  // namespace

std::string contextStoreId(std::string_view name) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // SHA-256 yields 32 bytes, so the id has 64 digits; each byte gives its high half first, so 0x0a
  // becomes "0a".
  CRYPTO(EVP_Digest)(name.data(), name.size(), md, &len, CRYPTO(EVP_sha256)(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

util::Result<std::optional<ContextEndpoint>> selectedContext(const Getenv& getenv) {
  std::string e;
  std::string* err = &e;
  std::string dir = clientConfigDir(getenv);
  std::string name = getenv("DOCKER_CONTEXT");
  // A name from the environment wins outright: config.json is then not even opened, so a broken
  // one does no harm.
  if (name.empty() && !dir.empty()) {
    std::string text;
    std::string path = dir + "/config.json";
    int rc = readFile(path, &text, err);
    if (rc < 0) return util::fail(e);
    if (rc == 0) {
      auto j = nlohmann::json::parse(text, nullptr, false);
      if (j.is_discarded() || !j.is_object()) {
        return util::fail("could not parse " + path + ": not a JSON object");
      }
      if (auto it = j.find("currentContext"); it != j.end() && it->is_string()) name = it->get<std::string>();
    }
  }
  // "default" is a reserved name and is not looked up in the store.
  if (name.empty() || name == "default") return std::nullopt;
  if (dir.empty()) {
    return util::fail("context \"" + name +
                      "\" does not exist: no Docker config directory (set DOCKER_CONFIG or HOME)");
  }
  std::string id = contextStoreId(name);
  std::string metaPath = dir + "/contexts/meta/" + id + "/meta.json";
  std::string text;
  int rc = readFile(metaPath, &text, err);
  if (rc < 0) return util::fail(e);
  if (rc == 1) {
    return util::fail("context \"" + name + "\" does not exist");
  }
  auto j = nlohmann::json::parse(text, nullptr, false);
  const nlohmann::json* ep = nullptr;
  if (!j.is_discarded() && j.is_object()) {
    auto eps = j.find("Endpoints");
    if (eps != j.end() && eps->is_object()) {
      auto d = eps->find("docker");
      // ep points into j, so j must outlive every use of ep below.
      if (d != eps->end() && d->is_object()) ep = &*d;
    }
  }
  // Text that is not JSON ends here too, as does an "Endpoints" or "docker" member that is missing
  // or not an object.
  if (!ep) {
    return util::fail("context \"" + name + "\" has no docker endpoint in " + metaPath);
  }
  ContextEndpoint c;
  c.name = name;
  if (auto h = ep->find("Host"); h != ep->end() && h->is_string()) c.host = h->get<std::string>();
  if (auto s = ep->find("SkipTLSVerify"); s != ep->end() && s->is_boolean()) c.skipTlsVerify = s->get<bool>();
  if (c.host.empty()) {
    return util::fail("context \"" + name + "\" names no docker host in " + metaPath);
  }
  std::string tls = dir + "/contexts/tls/" + id + "/docker/";
  // TLS files are optional one by one: each missing file leaves its path empty.
  c.caFile = existing(tls + "ca.pem");
  c.certFile = existing(tls + "cert.pem");
  c.keyFile = existing(tls + "key.pem");
  return c;
}

}  // namespace docker
