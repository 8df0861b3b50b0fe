/*
 * Finds registry logins in the Docker client's config.json. lookupCredentials reads the file,
 * takes a helper from credHelpers or else credsStore, and turns to the stored auths entries when
 * neither names one. fromHelper judges what the helper runner reports and fromAuthEntry unpacks a
 * stored entry; both answer with a login, no login or an error text. registryKeyOf and
 * hostOfAuthKey bring image names and file keys into a common form so that the two can be matched.
 */
#include "docker/credentials.hpp"

#include <algorithm>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "util/base64.hpp"
#include "util/files.hpp"

extern char** environ;

namespace docker {
namespace {

// Applies to each of the two output streams separately and is tested after a chunk is appended, so
// the stored text can pass it by up to one 4096-byte read.
constexpr size_t kMaxHelperOutput = 64 * 1024;
constexpr size_t kMaxConfigSize = 16 * 1024 * 1024;
// Compared with the helper's whole trimmed output, so a longer message containing these words
// counts as a failure, not as a missing login.
constexpr std::string_view kNotFound = "credentials not found in native keychain";

// The result is a view into s, so the text behind s must outlive it. Blank or empty input gives an
// empty view.
std::string_view trimmed(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// The first line of a helper's complaint, short enough for one log line.
std::string firstLine(std::string_view s) {
  s = trimmed(s);
  s = s.substr(0, s.find('\n'));
  // The second trim drops what the cut can leave at the end, such as the carriage return of a CRLF
  // line.
  std::string line(trimmed(s).substr(0, 200));
  return line;
}

// Negative values are skipped, so this can be called for a pipe end that was never opened.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Writes all of data; false on EPIPE and other errors. SIGPIPE is held back
// while writing so that a helper that never reads its input cannot end us.
bool writeAllBlockingPipe(int fd, std::string_view data) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  // A write to a pipe without readers raises SIGPIPE in the writing thread. With the signal
  // blocked in this thread it stays pending, and write() reports EPIPE instead.
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  bool ok = true;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // A pipe may accept part of the data, so the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (!ok && errno == EPIPE) {
    // Take the pending SIGPIPE before unblocking, unless one was pending before.
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) && !sigismember(&old, SIGPIPE)) {
      struct timespec zero {};
      // The zero timeout makes this take the pending signal and return at once instead of waiting
      // for one.
      sigtimedwait(&pipeSet, nullptr, &zero);
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

std::string lookupHome(const std::function<std::string(const char*)>& getenv) {
  std::string home = getenv("HOME");
  if (!home.empty()) return home;
  struct passwd pw {};
  struct passwd* res = nullptr;
  char buf[4096];
  // A return of 0 with res null means there is no such user, hence both tests. The strings in pw
  // point into buf, so the directory is copied into the returned string before buf goes away.
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir && *res->pw_dir) return res->pw_dir;
  return {};
}

// config.json's text; nullopt without an error when there is none.
std::optional<std::string> readConfig(const std::string& path, std::string* err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // ENOTDIR means a parent in the path is not a directory, so there is no config.json either.
    // Other errors, such as EACCES, are reported so that an unreadable file is not taken for one
    // without logins.
    if (errno != ENOENT && errno != ENOTDIR) *err = "open " + path + ": " + util::errnoText(errno);
    return std::nullopt;
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = "read " + path + ": " + util::errnoText(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    // Counting what was read, instead of asking for the file's size beforehand, also bounds a file
    // that grows meanwhile.
    if (text.size() > kMaxConfigSize) {
      *err = path + " is larger than 16 MiB";
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return text;
}

// The text member `name` of obj; "" when absent or null, *err when of another type.
std::string textMember(const nlohmann::json& obj, const char* name, const std::string& where, std::string* err) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) {
    // The first complaint is kept, so a caller can read several members in a row and test err once
    // afterwards.
    if (err->empty()) *err = where + name + " is not a string";
    return {};
  }
  return it->get<std::string>();
}

CredentialLookup fromHelper(const std::string& name, const std::string& registryKey, const CredentialHelper& helper) {
  std::string program = "docker-credential-" + name;
  // A name is looked up on PATH only; a path in it would run any file.
  if (name.find('/') != std::string::npos) {
    return util::fail("invalid credential helper name \"" + name + "\"");
  }
  HelperOutcome h = helper(program, registryKey);
  if (!h.started) {
    return util::fail(program + ": " + h.failure);
  }
  // Tested before the status: a helper that was stopped has been killed too, and a bare status of
  // 137 (128 + 9 for SIGKILL) would hide the reason.
  if (!h.failure.empty()) {
    return util::fail(program + " get: " + h.failure);
  }
  if (h.status != 0) {
    if (trimmed(h.output) == kNotFound) return std::nullopt;  // no login: the helper's normal answer
    std::string why = firstLine(h.output.empty() ? h.errors : h.output);
    return util::fail(program + " get exited with status " + std::to_string(h.status) +
                      (why.empty() ? "" : ": " + why));
  }
  nlohmann::json j = nlohmann::json::parse(h.output, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("Username") || !j.contains("Secret") ||
      !j["Username"].is_string() || !j["Secret"].is_string()) {
    // Its output is not repeated: it might hold the secret.
    return util::fail(program + " get gave an answer that is not a JSON object with Username and Secret");
  }
  std::string user = j["Username"].get<std::string>();
  std::string secret = j["Secret"].get<std::string>();
  if (user.empty() && secret.empty()) return std::nullopt;
  RegistryCredentials c;
  c.serverAddress = registryKey;
  // Docker's helpers use this user name to mark the secret as an identity token rather than a
  // password.
  if (user == "<token>") {
    c.identityToken = secret;
  } else {
    c.username = user;
    c.password = secret;
  }
  return c;
}

CredentialLookup fromAuthEntry(const nlohmann::json& entry, const std::string& key, const std::string& registryKey) {
  std::string where = "auths[\"" + key + "\"].";
  if (!entry.is_object()) {
    return util::fail("auths[\"" + key + "\"] is not an object");
  }
  RegistryCredentials c;
  c.serverAddress = registryKey;
  std::string err;
  c.username = textMember(entry, "username", where, &err);
  c.password = textMember(entry, "password", where, &err);
  c.identityToken = textMember(entry, "identitytoken", where, &err);
  std::string auth = textMember(entry, "auth", where, &err);
  if (!err.empty()) return util::fail(err);
  if (!auth.empty()) {
    auto decoded = util::base64Decode(trimmed(auth), false);
    // A failed decode and a missing colon both give npos, and a colon at 0 means an empty user
    // name. The first colon is the separator because a password may contain more: "bob:a:b" gives
    // user "bob" and password "a:b".
    size_t colon = decoded ? decoded->find(':') : std::string::npos;
    if (colon == std::string::npos || colon == 0) {
      return util::fail(where + "auth is not the Base64 form of user:password");
    }
    // A filled auth member replaces username and password members read above; the identity token
    // is left as it was.
    c.username = decoded->substr(0, colon);
    c.password = decoded->substr(colon + 1);
  }
  if (c.identityToken.empty() && c.username.empty() && c.password.empty()) return std::nullopt;
  return c;
}

}  // namespace

std::string clientConfigDir(const std::function<std::string(const char*)>& getenv) {
  std::string dir = getenv("DOCKER_CONFIG");
  if (!dir.empty()) return dir;
  std::string home = lookupHome(getenv);
  // Without a home directory the result stays empty instead of becoming "/.docker";
  // lookupCredentials and configuredRegistries take an empty directory as having no logins.
  return home.empty() ? std::string() : home + "/.docker";
}

// Without a slash there is no host part: "ubuntu:22.04" belongs to Docker Hub, its colon being the
// tag's. Otherwise the text before the first slash is a host if it has a dot or colon or is
// "localhost", so "ghcr.io/org/app" gives "ghcr.io" while "library/ubuntu" gives Docker Hub's key.
std::string registryKeyOf(std::string_view image) {
  size_t slash = image.find('/');
  if (slash == std::string_view::npos) return kDockerHubAuthKey;
  std::string_view first = image.substr(0, slash);
  bool isHost = first.find_first_of(".:") != std::string_view::npos || first == "localhost";
  if (!isHost || first == "docker.io" || first == "index.docker.io") return kDockerHubAuthKey;
  return std::string(first);
}

std::string hostOfAuthKey(std::string_view key) {
  size_t scheme = key.find("://");
  if (scheme != std::string_view::npos) key.remove_prefix(scheme + 3);
  return std::string(key.substr(0, key.find('/')));
}

CredentialLookup lookupCredentials(const std::string& registryKey, const std::string& configDir,
                                   const CredentialHelper& helper) {
  if (configDir.empty()) return std::nullopt;
  std::string path = configDir + "/config.json";
  std::string readErr;
  auto text = readConfig(path, &readErr);
  if (!text) {
    if (!readErr.empty()) return util::fail(readErr);
    return std::nullopt;
  }
  nlohmann::json config = nlohmann::json::parse(*text, nullptr, false);
  if (config.is_discarded() || !config.is_object()) {
    return util::fail(path + " is not a JSON object");
  }
  std::string err;
  std::string helperName;
  if (auto helpers = config.find("credHelpers"); helpers != config.end() && !helpers->is_null()) {
    if (!helpers->is_object()) {
      return util::fail(path + ": credHelpers is not an object");
    }
    helperName = textMember(*helpers, registryKey.c_str(), "credHelpers.", &err);
  }
  // The registry's own credHelpers entry goes first; an absent, null or empty one falls back to
  // credsStore. An error from the first call survives the second.
  if (helperName.empty()) helperName = textMember(config, "credsStore", "", &err);
  if (!err.empty()) {
    return util::fail(path + ": " + err);
  }
  // A configured helper has the last word: auths is not consulted, even when the helper knows no
  // login.
  if (!helperName.empty()) return fromHelper(helperName, registryKey, helper);

  auto auths = config.find("auths");
  if (auths == config.end() || auths->is_null()) return std::nullopt;
  if (!auths->is_object()) {
    return util::fail(path + ": auths is not an object");
  }
  // The exact key first, then a key written as a URL for the same host.
  auto entry = auths->find(registryKey);
  if (entry == auths->end()) {
    for (auto it = auths->begin(); it != auths->end(); ++it) {
      if (hostOfAuthKey(it.key()) == registryKey) {
        entry = it;
        break;
      }
    }
  }
  if (entry == auths->end()) return std::nullopt;
  auto found = fromAuthEntry(*entry, entry.key(), registryKey);
  if (!found) return util::fail(path + ": " + found.error());
  return found;
}

// Works from the keys alone, without running a helper. An auths or credHelpers member that is not
// an object is passed over here, whereas lookupCredentials reports it when it gets to it.
util::Result<std::vector<std::string>> configuredRegistries(const std::string& configDir) {
  std::vector<std::string> out;
  if (configDir.empty()) return out;
  std::string path = configDir + "/config.json";
  std::string readErr;
  auto text = readConfig(path, &readErr);
  if (!text) {
    if (!readErr.empty()) return util::fail(readErr);
    return out;
  }
  nlohmann::json config = nlohmann::json::parse(*text, nullptr, false);
  if (config.is_discarded() || !config.is_object()) return util::fail(path + " is not a JSON object");
  for (const char* member : {"auths", "credHelpers"}) {
    auto it = config.find(member);
    if (it == config.end() || !it->is_object()) continue;
    for (auto e = it->begin(); e != it->end(); ++e) {
      // Docker Hub's key is kept whole because lookupCredentials needs it in that form;
      // hostOfAuthKey would turn it into "index.docker.io".
      std::string host = e.key() == kDockerHubAuthKey ? e.key() : hostOfAuthKey(e.key());
      if (std::find(out.begin(), out.end(), host) == out.end()) out.push_back(host);
    }
  }
  return out;
}

HelperOutcome runCredentialHelper(const std::string& program, const std::string& input,
                                  std::chrono::milliseconds timeout) {
  HelperOutcome out;
  int in[2] = {-1, -1}, so[2] = {-1, -1}, se[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(so, O_CLOEXEC) != 0 || pipe2(se, O_CLOEXEC) != 0) {
    out.failure = std::string("pipe: ") + std::strerror(errno);
    // The arrays start as -1, so the ends of a pipe that was not made are skipped here.
    for (int* p : {in, so, se}) {
      closeFd(p[0]);
      closeFd(p[1]);
    }
    return out;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The copies made by dup2 do not inherit O_CLOEXEC, so the helper keeps descriptors 0, 1 and 2
  // while the original pipe ends close when it is executed.
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, so[1], 1);
  posix_spawn_file_actions_adddup2(&fa, se[1], 2);
  // Its own process group, so that a helper stopped for taking too long
  // takes whatever it started along.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 means a new group whose number is the helper's own pid, which the kill(-pid) below
  // relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, pipeOnly;
  sigemptyset(&none);
  // The signal mask and ignored signals would otherwise pass to the helper, so it starts with
  // nothing blocked and SIGPIPE at its default.
  posix_spawnattr_setsigmask(&attr, &none);
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &pipeOnly);
  std::vector<std::string> argStore = {program, "get"};
  std::vector<char*> argv = {argStore[0].data(), argStore[1].data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The helper has its own copies of these ends. If the parent kept the write ends of the output
  // pipes open, its reads would not reach end of file once the helper is done.
  closeFd(in[0]);
  closeFd(so[1]);
  closeFd(se[1]);
  if (rc != 0) {
    out.failure = rc == ENOENT ? "executable file not found in $PATH" : std::strerror(rc);
    closeFd(in[1]);
    closeFd(so[0]);
    closeFd(se[0]);
    return out;
  }
  out.started = true;
  // The input is far smaller than a pipe's buffer: this write cannot block.
  writeAllBlockingPipe(in[1], input);
  // Gives the helper the end of its input, which it may wait for before it answers.
  closeFd(in[1]);

  auto deadline = std::chrono::steady_clock::now() + timeout;
  struct pollfd fds[2] = {{so[0], POLLIN, 0}, {se[0], POLLIN, 0}};
  std::string* sinks[2] = {&out.output, &out.errors};
  int open = 2;
  char buf[4096];
  while (open > 0 && out.failure.empty()) {
    // Worked out anew on each pass, so that interrupted polls and small pieces of output do not
    // extend the deadline. Less than a full millisecond left rounds down to 0 and counts as
    // expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // Whole seconds are shown as such: 60000 ms reads "60 s", while 1500 ms stays "1500 ms".
      out.failure = timeout.count() % 1000 ? "no answer within " + std::to_string(timeout.count()) + " ms"
                                           : "no answer within " + std::to_string(timeout.count() / 1000) + " s";
      break;
    }
    int n = ::poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0) {
      if (errno == EINTR) continue;
      out.failure = std::string("poll: ") + std::strerror(errno);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // poll() ignores negative descriptors, so a finished stream drops out. POLLHUP and POLLERR
      // lead to a read as well, since that is how the end of a stream is noticed.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        closeFd(fds[i].fd);
        --open;
        continue;
      }
      sinks[i]->append(buf, static_cast<size_t>(got));
      if (sinks[i]->size() > kMaxHelperOutput) {
        out.failure = "answer longer than 64 KiB";
        // This leaves the inner loop; the outer one then ends because failure is set.
        break;
      }
    }
  }
  closeFd(so[0]);
  closeFd(se[0]);
  // The negative pid addresses the whole group, so processes the helper started in it are killed
  // as well.
  if (!out.failure.empty()) ::kill(-pid, SIGKILL);
  int wstatus = 0;
  // The wait also follows a kill, as the helper would otherwise remain as a zombie.
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  out.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return out;
}

}  // namespace docker
