// What a BuildKit build's session offers, from the build flags: secrets read
// before anything is built, ssh agents, and the registry cache.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>

#include "cmd/docker_shared.hpp"
#include "util/files.hpp"
#include "util/strings.hpp"

namespace cmd {
namespace {

// One piece of a comma-separated flag value. The key is trimmed and lowercased, while the value is
// kept exactly as typed.
struct Field {
  std::string key;
  std::string value;
};

// "a=b,c=d" as buildx reads it; a field without "=" has an empty key.
std::vector<Field> fields(const std::string& text) {
  // There is always at least one field: an empty text gives one with empty key and value, and a
  // trailing comma adds another such field at the end. Quotes have no meaning here, so a value
  // cannot contain a comma.
  std::vector<Field> out;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t eq = part.find('=');
    if (eq == std::string::npos) {
      out.push_back({"", part});
    } else {
      // "id=npm, SRC=/run/t" gives the keys "id" and "src", as the space and the capitals are
      // dropped. Only the first "=" splits, so a value may contain more of them.
      std::string key = util::trim(part.substr(0, eq));
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out.push_back({key, part.substr(eq + 1)});
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

// Reads one --secret value in two passes: first it collects the known keys, where a repeated key
// overwrites the earlier one, then it checks the combination. Nothing is fetched here; the result
// only says where the secret is and under which id the build asks for it.
util::Result<BuildSecret> parseSecretFlag(const std::string& text) {
  BuildSecret secret;
  std::string type, src, env, vault, key;
  for (const auto& f : fields(text)) {
    if (f.key == "id") secret.id = f.value;
    else if (f.key == "type") type = f.value;
    else if (f.key == "src" || f.key == "source") src = f.value;
    else if (f.key == "env") env = f.value;
    else if (f.key == "vault") vault = f.value;
    else if (f.key == "key") key = f.value;
    else if (f.key.empty())
      return util::fail("invalid field '" + f.value + "' in --secret " + text + ": expected key=value");
    else return util::fail("unexpected key '" + f.key + "' in --secret " + text);
  }
  if (secret.id.empty()) return util::fail("--secret " + text + " has no id");
  if (!type.empty() && type != "env" && type != "file")
    return util::fail("unsupported secret type '" + type + "' in --secret " + text);
  // Each non-empty source adds 1. "id=a,src=f,env=V" adds up to 2 and is refused, and "id=a,src="
  // adds up to 0, since an empty value counts as not given.
  int sources = !src.empty() + !env.empty() + !vault.empty();
  if (sources != 1) return util::fail("--secret " + text + " needs exactly one of src=, env= or vault=");
  if (!vault.empty()) {
    if (key.empty()) return util::fail("--secret " + text + " needs key= with vault=");
    if (!type.empty()) return util::fail("--secret " + text + " takes no type= with vault=");
    secret.source = BuildSecret::Source::Vault;
    secret.from = vault;
    secret.key = key;
    return secret;
  }
  // From here on the source is a file or a variable, and exactly one of src and env is set.
  if (!key.empty()) return util::fail("--secret " + text + " takes key= only with vault=");
  if (!env.empty()) {
    if (type == "file") return util::fail("--secret " + text + " names a variable for a file secret");
    secret.source = BuildSecret::Source::Env;
    secret.from = env;
  } else {
    // With type=env, src names a variable: "id=t,type=env,src=TOKEN" reads TOKEN from the
    // environment and not a file of that name. Without a type, src means a file.
    secret.source = type == "env" ? BuildSecret::Source::Env : BuildSecret::Source::File;
    secret.from = src;
  }
  return secret;
}

// Accepts "default", which takes the socket from authSock, or ID=SOCKET. The caller passes in
// authSock, so the environment is not read here.
util::Result<docker::SshAgent> parseSshFlag(const std::string& text, const std::string& authSock) {
  size_t eq = text.find('=');
  // Without "=", eq is npos and substr(0, npos) yields the whole text as the id.
  docker::SshAgent agent{text.substr(0, eq), eq == std::string::npos ? "" : text.substr(eq + 1)};
  if (agent.id.empty()) return util::fail("--ssh " + text + " has no id");
  // An empty socket has two causes: "default=" is an error even when authSock is set, and a bare
  // id is accepted only if it is "default".
  if (agent.socket.empty()) {
    if (eq != std::string::npos) return util::fail("--ssh " + text + " names no socket");
    if (agent.id != "default") return util::fail("--ssh " + text + ": only \"default\" may leave out the socket");
    if (authSock.empty()) return util::fail("--ssh default needs SSH_AUTH_SOCK, which is not set");
    agent.socket = authSock;
  }
  // stat follows symbolic links, so a link to a socket is accepted. The check covers the moment of
  // parsing; it does not connect to the agent.
  struct stat st {};
  if (::stat(agent.socket.c_str(), &st) != 0)
    return util::fail("--ssh " + text + ": " + agent.socket + ": " + util::errnoText(errno));
  // Keys would have to be read and held here; an agent keeps them to itself.
  if (!S_ISSOCK(st.st_mode)) return util::fail("--ssh " + text + ": " + agent.socket + " is not an ssh agent socket");
  return agent;
}

// Returns the bare image reference for both spellings: a text without "=" is taken whole as the
// reference, otherwise it comes from ref=. A missing type counts as registry.
util::Result<std::string> parseCacheFrom(const std::string& text) {
  if (text.find('=') == std::string::npos) {
    if (text.empty()) return util::fail("--cache-from needs an image");
    return text;
  }
  std::string type, ref;
  for (const auto& f : fields(text)) {
    if (f.key == "type") type = f.value;
    else if (f.key == "ref") ref = f.value;
    else return util::fail("unexpected key '" + (f.key.empty() ? f.value : f.key) + "' in --cache-from " + text);
  }
  if (!type.empty() && type != "registry")
    return util::fail("--cache-from " + text + ": the engine's BuildKit imports only registry caches (type=registry)");
  if (ref.empty()) return util::fail("--cache-from " + text + " has no ref");
  return ref;
}

util::Status parseCacheTo(const std::string& text) {
  auto f = fields(text);
  // Exactly one field is allowed, so "type=inline,mode=max" is refused. The key ignores case but
  // the value does not: "TYPE=inline" passes and "type=INLINE" fails.
  if (f.size() == 1 && f[0].key == "type" && f[0].value == "inline") return {};
  return util::fail("--cache-to " + text +
                    ": the engine's BuildKit can only keep the cache in the image (type=inline); other cache "
                    "exports need a BuildKit of its own");
}

}  // namespace cmd
