#include "docker/ssh.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "../support/test_support.hpp"

namespace docker {
namespace {

TEST(SshHostTest, Parses) {
  struct Case {
    const char* url;
    const char* user;
    const char* host;
    const char* port;
  } cases[] = {
      {"ssh://host", "", "host", ""},
      {"ssh://me@host", "me", "host", ""},
      {"ssh://me@host:2222", "me", "host", "2222"},
      {"ssh://127.0.0.1:22", "", "127.0.0.1", "22"},
      {"ssh://root@[::1]:2200", "root", "::1", "2200"},
      {"ssh://[fe80::1]", "", "fe80::1", ""},
      {"ssh://first%2Elast@h", "first.last", "h", ""},
  };
  for (const auto& c : cases) {
    auto t = parseSshHost(c.url);
    ASSERT_TRUE(t) << c.url << ": " << t.error();
    EXPECT_EQ(t->user, c.user) << c.url;
    EXPECT_EQ(t->host, c.host) << c.url;
    EXPECT_EQ(t->port, c.port) << c.url;
  }
}

TEST(SshHostTest, Refuses) {
  struct Case {
    const char* url;
    const char* why;
  } cases[] = {
      {"ssh://", "no host specified"},
      {"ssh://me@", "no host specified"},
      {"ssh://me:secret@host", "plain-text password is not supported"},
      {"ssh://host/var/run/docker.sock", "extra path after the host"},
      {"ssh://host/", "extra path after the host"},
      {"ssh://host?x=1", "extra query after the host"},
      {"ssh://host#x", "extra fragment after the host"},
      {"ssh://-oProxyCommand=touch%20x", "the host must not start with -"},
      {"ssh://me@-host", "the host must not start with -"},
      {"ssh://host:", "bad port"},
      {"ssh://host:99999", "bad port"},
      {"ssh://host:22x", "bad port"},
      {"ssh://[::1", "missing ]"},
      {"ssh://ho st", "bad host name"},
      {"tcp://host", "the scheme must be ssh"},
  };
  for (const auto& c : cases) {
    auto t = parseSshHost(c.url);
    EXPECT_FALSE(t) << c.url;
    EXPECT_NE(t.error().find(c.why), std::string::npos) << c.url << ": " << t.error();
  }
}

TEST(SshHostTest, Argv) {
  using V = std::vector<std::string>;
  EXPECT_EQ(sshArgv({"", "h", "", ""}), (V{"ssh", "-o", "BatchMode=yes", "-o", "ConnectTimeout=30", "-T", "--", "h",
                                           "docker", "system", "dial-stdio"}));
  EXPECT_EQ(sshArgv({"me", "::1", "2222", "/etc/cfg"}),
            (V{"ssh", "-o", "BatchMode=yes", "-o", "ConnectTimeout=30", "-T", "-F", "/etc/cfg", "-l", "me", "-p",
               "2222", "--", "::1", "docker", "system", "dial-stdio"}));
  EXPECT_EQ(sshArgv({"", "h", "", "", "/tmp/tarnwick-mux-x"}),
            (V{"ssh", "-o", "BatchMode=yes", "-o", "ConnectTimeout=30", "-T", "-o", "ControlMaster=auto", "-o",
               "ControlPath=/tmp/tarnwick-mux-x/%C", "-o", "ControlPersist=60", "--", "h", "docker", "system",
               "dial-stdio"}));
}

int connectTo(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A stand-in for ssh: the dialer's child gets the connection as its standard
// input and output, and what it writes to standard error explains a failure.
std::string fakeSsh(const testsupport::TempDir& d, const std::string& body) {
  std::string path = d / "fake-ssh";
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  chmod(path.c_str(), 0755);
  return path;
}

TEST(SshDialerTest, ConnectionIsTheChildsStdio) {
  testsupport::TempDir d;
  std::string folder;
  {
    // Answers one line with the arguments it got.
    SshDialer dialer({"me", "h", "2222", ""}, fakeSsh(d, "read line; echo \"got $line via $*\""));
    ASSERT_FALSE(dialer.socketPath().empty());
    folder = std::filesystem::path(dialer.socketPath()).parent_path();
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(dialer.serve().error(), "");  // nothing waiting: a reused connection
    int fd = connectTo(dialer.socketPath());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(dialer.serve().error(), "");
    ASSERT_EQ(write(fd, "ping\n", 5), 5);
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    close(fd);
    EXPECT_EQ(got,
              "got ping via -o BatchMode=yes -o ConnectTimeout=30 -T -l me -p 2222 -- h docker system dial-stdio\n");
    EXPECT_EQ(dialer.failure(), "");
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(SshDialerTest, FailureCarriesExitStatusAndStderr) {
  testsupport::TempDir d;
  std::string prog = fakeSsh(d, "echo 'root@127.0.0.1: Permission denied (publickey).' >&2; exit 255");
  SshDialer dialer({"root", "127.0.0.1", "", ""}, prog);
  int fd = connectTo(dialer.socketPath());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(dialer.serve().error(), "");
  char c;
  EXPECT_EQ(read(fd, &c, 1), 0);  // the child went away: end of stream
  close(fd);
  EXPECT_EQ(dialer.failure(), "command [" + prog +
                                  " -o BatchMode=yes -o ConnectTimeout=30 -T -l root -- 127.0.0.1 docker system "
                                  "dial-stdio] exited with status 255: root@127.0.0.1: Permission denied (publickey).");

  SshDialer missing({"", "h", "", ""}, d / "no-such-ssh");
  fd = connectTo(missing.socketPath());
  ASSERT_GE(fd, 0);
  std::string err = missing.serve().error();
  close(fd);
  EXPECT_NE(err.find("could not run"), std::string::npos) << err;
  EXPECT_EQ(missing.failure(), err);
}

TEST(SshDialerTest, LongStderrIsBounded) {
  testsupport::TempDir d;
  SshDialer dialer({"", "h", "", ""}, fakeSsh(d,
                                              "i=0; while [ $i -lt 2000 ]; do echo 'noise noise noise' >&2; "
                                              "i=$((i+1)); done; echo 'the real reason' >&2; exit 1"));
  int fd = connectTo(dialer.socketPath());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(dialer.serve().error(), "");
  char c;
  EXPECT_EQ(read(fd, &c, 1), 0);
  close(fd);
  std::string f = dialer.failure();
  EXPECT_LT(f.size(), 4096u + 200u);
  EXPECT_NE(f.find("exited with status 1: noise"), std::string::npos) << f.substr(0, 200);
  EXPECT_EQ(f.substr(f.size() - 15), "the real reason");
}

// The run's shared connections: one private folder for the whole run, and
// at its end every master in it is told to exit and the folder goes.
TEST(SshControlTest, OneFolderPerRunClosedAtTheEnd) {
  testsupport::TempDir d;
  testsupport::EnvGuard tmp{{"TMPDIR", d.path()}};
  std::string dir = sshControlDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(std::filesystem::path(dir).parent_path(), d.path());
  EXPECT_EQ(sshControlDir(), dir);
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Stands in for the masters' sockets, which ssh would make.
  testsupport::writeFile(dir + "/aaaa", "");
  testsupport::writeFile(dir + "/bbbb", "");
  std::string log = d / "calls";
  closeSshConnections(fakeSsh(d, "echo \"$*\" >> " + log));
  EXPECT_FALSE(std::filesystem::exists(dir));
  std::string calls = testsupport::readFile(log);
  for (const char* sock : {"/aaaa", "/bbbb"})
    EXPECT_NE(calls.find("-F /dev/null -o ControlPath=" + dir + sock + " -O exit -- tarnwick-mux\n"), std::string::npos)
        << calls;

  // Closing again is harmless; a later use makes a new folder.
  closeSshConnections(fakeSsh(d, "exit 1"));
  std::string next = sshControlDir();
  EXPECT_FALSE(next.empty());
  closeSshConnections(fakeSsh(d, "exit 0"));
  EXPECT_FALSE(std::filesystem::exists(next));
}

TEST(SshDialerTest, FoldersLeftByAbruptEndsAreRemoved) {
  testsupport::TempDir d;
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  setenv("TMPDIR", d.path().c_str(), 1);
  // A socket nobody listens on: what a run that ended in std::_Exit leaves.
  std::string stale = d / "tarnwick-ssh-AAAAAA";
  std::filesystem::create_directory(stale);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock = stale + "/engine.sock";
  std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
  // Being set up by another run: no socket yet.
  std::string young = d / "tarnwick-ssh-BBBBBB";
  std::filesystem::create_directory(young);
  {
    SshDialer live({"", "h", "", ""}, "ssh");
    SshDialer next({"", "h", "", ""}, "ssh");
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(young));
    EXPECT_TRUE(std::filesystem::exists(live.socketPath()));
    EXPECT_NE(live.socketPath(), next.socketPath());
  }
  if (old) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");
}

}  // namespace
}  // namespace docker
