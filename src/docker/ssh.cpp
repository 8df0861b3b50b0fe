#include "docker/ssh.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "util/strings.hpp"

// Both spawns pass this on, so ssh sees the same HOME and SSH_AUTH_SOCK as this process.
extern char** environ;

namespace docker {
namespace {

constexpr size_t kMaxStderr = 4096;

// Rejects spaces, control characters and DEL, while bytes above 0x7f pass. The unsigned char
// matters: as negative signed values those bytes would count as below a space. An empty string
// passes, so callers test for that themselves.
bool plainText(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns "a%40b" into "a@b". On false, *out may hold the part decoded so far.
bool percentDecode(std::string_view in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      *out += in[i];
      continue;
    }
    // Both digits must lie inside the input: in "%4" i + 2 is 2, equal to the size, so it is
    // refused before in[2] is read.
    if (i + 2 >= in.size() || hexValue(in[i + 1]) < 0 || hexValue(in[i + 2]) < 0) return false;
    *out += static_cast<char>(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2]));
    i += 2;
  }
  return true;
}

// The end of what the child wrote to its standard error, on one line.
std::string readTail(int fd) {
  // The child writes through the same open file and so shares its offset. Seeking to the end
  // leaves that offset where new output belongs, and pread below does not move it.
  off_t size = lseek(fd, 0, SEEK_END);
  if (size <= 0) return "";
  // With 5000 bytes written, reading starts at 904 and returns the last 4096.
  off_t from = size > static_cast<off_t>(kMaxStderr) ? size - static_cast<off_t>(kMaxStderr) : 0;
  std::string text(static_cast<size_t>(size - from), '\0');
  ssize_t n = pread(fd, text.data(), text.size(), from);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  return text;
}

// Folders of earlier runs that ended without their destructors (a fatal exit,
// a kill): a socket nobody listens on any more. A folder still without its
// socket may be one that another run is just setting up.
void removeStaleFolders(const std::string& base) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
    std::string name = entry.path().filename();
    // 19 is the 13 characters of the prefix plus the six that mkdtemp fills in.
    if (name.rfind("tarnwick-ssh-", 0) != 0 || name.size() != 19) continue;
    struct stat st {};
    // lstat does not follow a symbolic link, so only a real folder owned by this user goes
    // further.
    if (lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    std::string sock = entry.path().string() + "/engine.sock";
    if (sock.size() >= sizeof(sockaddr_un::sun_path)) continue;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    // ECONNREFUSED means the socket file exists but has no listener. A missing socket gives ENOENT
    // and the folder stays. A live run accepts the probe, and its serve() then drops it because
    // the process id differs.
    bool stale = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno == ECONNREFUSED;
    close(fd);
    if (stale && unlink(sock.c_str()) == 0) rmdir(entry.path().c_str());
  }
}

// Guards the name returned by controlDirName(); hold it for as long as that reference is used.
std::mutex& controlMutex() {
  static std::mutex m;
  return m;
}
std::string& controlDirName() {
  static std::string dir;
  return dir;
}

// Runs program with args, standard streams on /dev/null, and waits for it
// a bounded time.
void runQuietly(const std::string& program, const std::vector<std::string>& args, int waitMs) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer to the strings in all, which must stay unchanged until the spawn is done.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    // An error other than EINTR means there is no child left to wait for, so polling on would be
    // pointless.
    if (r == pid || (r < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be ignored, so this blocking wait collects the child and leaves no zombie.
      waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

// Creates the folder on first use and returns the same one until closeSshConnections() clears it.
// If mkdtemp fails the result is empty and the next call tries again; sshArgv() leaves out
// connection sharing for an empty folder.
std::string sshControlDir() {
  std::lock_guard<std::mutex> lock(controlMutex());
  std::string& dir = controlDirName();
  if (!dir.empty()) return dir;
  // Short: the socket path (folder, "/" and a 40-digit hash) must fit in sun_path.
  std::string base = util::env("TMPDIR");
  if (base.empty() || base.size() > 40) base = "/tmp";
  std::string tmpl = base + "/tarnwick-mux-XXXXXX";
  if (mkdtemp(tmpl.data())) dir = tmpl;
  return dir;
}

// Takes each entry in the control folder as a master's socket, asks that master to exit and then
// removes the entry. The lock is held throughout, so a concurrent sshControlDir() waits, up to
// about five seconds for each entry that hangs.
void closeSshConnections(const std::string& program) {
  std::lock_guard<std::mutex> lock(controlMutex());
  std::string& dir = controlDirName();
  if (dir.empty()) return;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    // A literal ControlPath names the master's socket whatever the host; -F
    // /dev/null keeps a user's configuration from adding to the request.
    runQuietly(program,
               {"-F", "/dev/null", "-o", "ControlPath=" + entry.path().string(), "-O", "exit", "--", "tarnwick-mux"},
               5000);
    std::filesystem::remove(entry.path(), ec);
  }
  rmdir(dir.c_str());
  // With the name cleared, a later sshControlDir() makes a new folder.
  dir.clear();
}

util::Result<SshTarget> parseSshHost(std::string_view url) {
  auto fail = [&](const std::string& why) { return util::fail("invalid ssh URL `" + std::string(url) + "`: " + why); };
  constexpr std::string_view scheme = "ssh://";
  if (url.substr(0, scheme.size()) != scheme) return fail("the scheme must be ssh");
  std::string_view rest = url.substr(scheme.size());
  size_t end = rest.find_first_of("/?#");
  if (end != std::string_view::npos) {
    if (rest[end] == '/') return fail("extra path after the host");
    if (rest[end] == '?') return fail("extra query after the host");
    return fail("extra fragment after the host");
  }
  SshTarget t;
  // The last @ separates the user, so an unescaped @ in the user name is kept as part of it.
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view user = rest.substr(0, at);
    // Checked before decoding: "a:b" is refused as a password, while "a%3Ab" is the user name
    // "a:b".
    if (user.find(':') != std::string_view::npos) return fail("plain-text password is not supported");
    // plainText runs on the decoded name, so a control character written as %0A is caught too.
    if (!percentDecode(user, &t.user) || t.user.empty() || !plainText(t.user)) return fail("bad user name");
    rest = rest.substr(at + 1);
  }
  std::string_view hostPart = rest, port;
  bool hasPort = false;
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) return fail("missing ] after an IPv6 address");
    // The brackets are dropped here because ssh takes the bare address as its host argument.
    hostPart = rest.substr(1, close - 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("unexpected text after the host");
      port = after.substr(1);
      hasPort = true;
    }
  } else if (size_t colon = rest.find(':'); colon != std::string_view::npos) {
    hostPart = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    hasPort = true;
  }
  if (hostPart.empty()) return fail("no host specified");
  // A leading dash could make ssh read the host as an option; sshArgv() also puts -- in front of
  // it.
  if (hostPart.front() == '-') return fail("the host must not start with -");
  if (!plainText(hostPart) || hostPart.find_first_of("%@[]") != std::string_view::npos) return fail("bad host name");
  if (hasPort) {
    // The length and digit tests come first so that stoi cannot throw: five digits reach at most
    // 99999, which the range test then refuses. "host:" with nothing after the colon fails here as
    // well.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        std::stoi(std::string(port)) < 1 || std::stoi(std::string(port)) > 65535)
      return fail("bad port");
  }
  t.host = hostPart;
  // Kept as text; an empty port makes sshArgv() omit -p, which leaves the choice to ssh and its
  // configuration.
  t.port = port;
  return t;
}

// Element 0 is a placeholder that spawn() and failure() replace with the configured program.
std::vector<std::string> sshArgv(const SshTarget& t) {
  // A prompt could never be answered: the child's terminal is our HTTP pipe.
  std::vector<std::string> argv{"ssh", "-o", "BatchMode=yes", "-o", "ConnectTimeout=30", "-T"};
  if (!t.configFile.empty()) argv.insert(argv.end(), {"-F", t.configFile});
  // %C: a hash of the user, host and port, so that each target has a master of its own.
  if (!t.controlDir.empty())
    argv.insert(argv.end(), {"-o", "ControlMaster=auto", "-o", "ControlPath=" + t.controlDir + "/%C", "-o",
                             "ControlPersist=" + std::to_string(kControlPersist)});
  if (!t.user.empty()) argv.insert(argv.end(), {"-l", t.user});
  if (!t.port.empty()) argv.insert(argv.end(), {"-p", t.port});
  // The remote command joins its standard input and output to the engine's API, so the child's
  // streams carry plain HTTP.
  argv.insert(argv.end(), {"--", t.host, "docker", "system", "dial-stdio"});
  return argv;
}

// Does not report failure directly: it leaves listenFd_ at -1 and the reason in spawnError_, which
// serve() and failure() return.
SshDialer::SshDialer(SshTarget target, std::string program) : target_(std::move(target)), program_(std::move(program)) {
  // A folder only we may enter; the socket name must fit in sun_path.
  std::string base = util::env("TMPDIR");
  // A base of 60 plus 20 for the folder and 12 for "/engine.sock" gives 92 characters, which fits
  // the 108 bytes of sun_path on Linux and makes the memcpy below stay in bounds.
  if (base.empty() || base.size() > 60) base = "/tmp";
  removeStaleFolders(base);
  std::string tmpl = base + "/tarnwick-ssh-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    spawnError_ = "could not make a folder for the ssh connection in " + base + ": " + std::strerror(errno);
    return;
  }
  dir_ = tmpl;
  std::string path = dir_ + "/engine.sock";
  // Non-blocking, so that serve() can take every waiting connection and return instead of waiting
  // for another.
  listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listenFd_, 16) != 0) {
    spawnError_ = std::string("could not listen for the ssh connection: ") + std::strerror(errno);
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = -1;
    return;
  }
  path_ = path;
}

SshDialer::~SshDialer() {
  if (listenFd_ >= 0) close(listenFd_);
  // The socket has to go first, since rmdir removes only an empty folder.
  if (!path_.empty()) unlink(path_.c_str());
  if (!dir_.empty()) rmdir(dir_.c_str());
  // The client's ends are closed by now, so each child sees the end of its
  // input and exits; one that hangs is ended.
  for (auto& c : children_) {
    reap(c, 2000);
    if (!c.done) {
      kill(c.pid, SIGKILL);
      reap(c, 1000);
    }
    if (c.errFd >= 0) close(c.errFd);
  }
}

// Polls every 10 ms until the child ends or waitMs has passed; 0 means a single look. Once done is
// set the pid must not be signalled, as the system may have reused it.
void SshDialer::reap(Child& c, int waitMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (!c.done) {
    int status = 0;
    pid_t r = waitpid(c.pid, &status, WNOHANG);
    if (r == c.pid) {
      c.done = true;
      c.status = status;
      return;
    }
    if (r < 0 && errno != EINTR) {
      c.done = true;  // not ours to wait for any more
      // Status 0 reads as a normal exit, so failure() then reports something only if there is
      // error output.
      c.status = 0;
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Starts a child for each connection now waiting, so it has to run after the client connects.
// Ended children are dropped first along with their error output, so failure() must be asked about
// them before the next call.
util::Status SshDialer::serve() {
  // An earlier failure stays the answer: the dialer cannot serve without its socket.
  auto failed = [this](std::string err) -> util::Status {
    spawnError_ = std::move(err);
    if (spawnError_.empty()) return {};
    return util::fail(spawnError_);
  };
  if (listenFd_ < 0) return failed(spawnError_);
  // Children whose connections were closed: collect them now.
  for (auto& c : children_) reap(c, 0);
  children_.erase(std::remove_if(children_.begin(), children_.end(),
                                 [](Child& c) {
                                   if (!c.done) return false;
                                   if (c.errFd >= 0) close(c.errFd);
                                   return true;
                                 }),
                  children_.end());
  for (;;) {
    // On Linux the accepted socket does not inherit the listener's non-blocking mode, so the child
    // gets ordinary blocking streams.
    int conn = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EINTR) continue;
      // The queue is empty, which is the normal way out.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
      return failed(std::string("accept: ") + std::strerror(errno));
    }
    // Only this process's own connections get an ssh child.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid != getpid()) {
      close(conn);
      continue;
    }
    std::string err = spawn(conn);
    // The child has its own copies by now. Keeping this one open would stop the client from seeing
    // the end of the stream when the child exits.
    close(conn);
    if (!err.empty()) return failed(err);
  }
}

std::string SshDialer::spawn(int conn) {
  spawnError_.clear();
  // A memory file, unlike a pipe, needs no reader to keep the child from blocking, and its text
  // can still be read after the child has ended.
  int errFd = memfd_create("tarnwick-ssh-stderr", MFD_CLOEXEC);
  if (errFd < 0) return std::string("memfd_create: ") + std::strerror(errno);
  std::vector<std::string> args = sshArgv(target_);
  args[0] = program_;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, conn, 0);
  posix_spawn_file_actions_adddup2(&fa, conn, 1);
  posix_spawn_file_actions_adddup2(&fa, errFd, 2);
  // Actions run in the order added, so this must follow the dup2 calls, which still need conn and
  // errFd.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // SIGPIPE may be ignored here (docker run); the child gets the default.
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program_.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    close(errFd);
    // posix_spawnp returns the error code itself, hence rc here and not errno.
    return "could not run " + program_ + ": " + std::strerror(rc);
  }
  children_.push_back(Child{pid, errFd, false, 0});
  return "";
}

// An empty result means ssh gave no explanation, and the caller's own error stands.
std::string SshDialer::failure() {
  if (!spawnError_.empty()) return spawnError_;
  if (children_.empty()) return "";
  Child& c = children_.back();
  // The client can see its connection close shortly before the child can be collected, so allow it
  // up to three seconds.
  reap(c, 3000);
  std::vector<std::string> args = sshArgv(target_);
  args[0] = program_;
  std::string shown;
  for (const auto& a : args) shown += (shown.empty() ? "" : " ") + a;
  std::string stderrText = c.errFd >= 0 ? readTail(c.errFd) : "";
  std::string what;
  // A child still running kept its connection: something else failed.
  if (!c.done) return "";
  if (WIFEXITED(c.status)) {
    // A clean, silent exit is no failure, but status 0 with error output is still reported.
    if (WEXITSTATUS(c.status) == 0 && stderrText.empty()) return "";
    what = "exited with status " + std::to_string(WEXITSTATUS(c.status));
  } else if (WIFSIGNALED(c.status)) {
    what = "was killed by signal " + std::to_string(WTERMSIG(c.status));
  }
  std::string msg = "command [" + shown + "] " + what;
  if (!stderrText.empty()) msg += ": " + stderrText;
  return msg;
}

}  // namespace docker
