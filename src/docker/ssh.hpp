// DOCKER_HOST=ssh://[user@]host[:port], as the Docker CLI does it: every
// connection is a fresh `ssh ... docker system dial-stdio`, and HTTP flows
// over the child's standard input and output. The children of one run share
// one ssh connection (ssh's multiplexing), so only the first one pays for the
// handshake.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace docker {

struct SshTarget {
  std::string user;        // may be empty: ssh's own default
  std::string host;        // without brackets for IPv6
  std::string port;        // may be empty
  std::string configFile;  // ssh -F: replaces ~/.ssh/config when given
  std::string controlDir;  // the run's shared connections live here; "" for none
};

// nullopt and *err for anything that is not a plain ssh://[user@]host[:port].
util::Result<SshTarget> parseSshHost(std::string_view url);

// The child's argv: no shell, batch mode, user and port from the URL, and
// "--" so that the host is never read as an option. With a controlDir, the
// first child becomes the master of a shared connection there (it stays for
// kControlPersist seconds after its last session, should the run end without
// closing it) and later ones ride on it.
std::vector<std::string> sshArgv(const SshTarget& target);
constexpr int kControlPersist = 60;

// The private folder (0700) of this run's shared ssh connections, made on
// first use; "" when it cannot be made (each child then connects on its own).
std::string sshControlDir();
// Ends every shared connection of the run (ssh -O exit on each control
// socket) and removes the folder. The end of a run calls it, also after a
// signal; harmless when no connection was shared.
void closeSshConnections(const std::string& program = "ssh");

// The HTTP client connects to a listening socket in a private folder; each
// connection accepted there becomes the standard input and output of a fresh
// ssh child. (A socket pair handed to libcurl directly would need
// CURL_SOCKOPT_ALREADY_CONNECTED, which Debian's libcurl 7.88 ignores; an
// abstract socket has no name for libcurl to reuse its connections by.)
class SshDialer {
 public:
  explicit SshDialer(SshTarget target, std::string program = "ssh");
  ~SshDialer();
  SshDialer(const SshDialer&) = delete;
  SshDialer& operator=(const SshDialer&) = delete;

  // The socket to connect to; "" when it could not be made (see failure()).
  const std::string& socketPath() const { return path_; }
  // Hands every connection waiting on the socket to a new ssh child; "" or
  // the error. Nothing waiting (a reused connection) is no error.
  util::Status serve();
  // Why the newest child failed (its exit status and the end of its
  // standard error), waiting a little for it to exit; "" when it did not fail.
  std::string failure();

 private:
  struct Child {
    pid_t pid = -1;
    int errFd = -1;  // the child's standard error (a memory file)
    bool done = false;
    int status = 0;
  };
  void reap(Child& c, int waitMs);
  std::string spawn(int conn);

  SshTarget target_;
  int listenFd_ = -1;
  std::string dir_;
  std::string path_;
  std::string program_;
  std::string spawnError_;
  std::vector<Child> children_;
};

}  // namespace docker
