#include "gitutils/clone.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "util/scrub.hpp"

extern char** environ;

namespace gitutils {
namespace {

struct Outcome {
  int status = -1;
  std::string output;  // stderr of git
};

// Runs git with argv and the extra environment, collecting its stderr.
Outcome runGit(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
  Outcome out;
  // Our values replace inherited ones: with two entries of a name, getenv
  // would see the first.
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const auto& x : extraEnv) replaced = replaced || nameOf(x) == nameOf(*e);
    if (!replaced) envStore.emplace_back(*e);
  }
  for (const auto& e : extraEnv) envStore.push_back(e);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argStore = args;
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) {
    out.output = std::string("pipe: ") + std::strerror(errno);
    return out;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
  pid_t pid;
  int rc = posix_spawnp(&pid, "git", &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(pipefd[1]);
  if (rc != 0) {
    close(pipefd[0]);
    out.output = std::string("cannot run git: ") + std::strerror(rc);
    return out;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Bound what is kept: only the tail matters for the error text.
    out.output.append(buf, static_cast<size_t>(n));
    if (out.output.size() > 64 * 1024) out.output.erase(0, out.output.size() - 32 * 1024);
  }
  close(pipefd[0]);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  out.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return out;
}

std::string errorText(const Outcome& o, const util::Scrubber& secrets) {
  std::string text = o.output;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  // The last lines carry the reason; earlier ones are hints and progress.
  size_t nl = text.rfind('\n');
  if (nl != std::string::npos) text = text.substr(nl + 1);
  if (text.empty()) text = "git exited with status " + std::to_string(o.status);
  return secrets(text);
}

// "scheme://host[:port]" of a URL: the one place the credentials are for.
std::string originOf(const std::string& url) {
  size_t sep = url.find("://");
  if (sep == std::string::npos) return url;
  size_t end = url.find_first_of("/?#", sep + 3);
  return url.substr(0, end);
}

// The outermost directory of `path` that does not exist yet ("" when it all
// exists), so that a failed clone can leave the file system as it found it.
std::string firstMissing(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = fs::absolute(path, ec).lexically_normal();
  if (ec) return {};
  std::string missing;
  while (!p.empty() && !fs::exists(fs::symlink_status(p, ec))) {
    missing = p.string();
    if (p == p.parent_path()) break;
    p = p.parent_path();
  }
  return missing;
}

}  // namespace

util::Status CloneShallow(const CloneOptions& opt) {
  util::Scrubber secrets;
  secrets.addBasic(opt.user, opt.token);
  // git asks a credential helper that answers from its inherited environment:
  // the token is in no argument list and no file, and git reports a refused
  // token as an authentication failure. The helper is configured for the
  // clone's own scheme and host only: a redirect elsewhere gets no answer.
  // Entries of the caller's own GIT_CONFIG_COUNT are kept.
  int base = 0;
  if (const char* c = std::getenv("GIT_CONFIG_COUNT"); c && *c) base = std::atoi(c);
  if (base < 0) base = 0;
  std::vector<std::pair<std::string, std::string>> config = {
      // Forget configured helpers, so nothing is read from or stored in them,
      // and no other host is answered by one.
      {"credential.helper", ""},
      {"credential." + originOf(opt.url) + ".helper",
       "!f() { test \"$1\" = get && printf 'username=%s\\npassword=%s\\n' \"$TARNWICK_GIT_USER\" "
       "\"$TARNWICK_GIT_TOKEN\"; }; f"},
  };
  std::vector<std::string> env;
  for (size_t i = 0; i < config.size(); ++i) {
    env.push_back("GIT_CONFIG_KEY_" + std::to_string(base + i) + "=" + config[i].first);
    env.push_back("GIT_CONFIG_VALUE_" + std::to_string(base + i) + "=" + config[i].second);
  }
  env.push_back("GIT_CONFIG_COUNT=" + std::to_string(base + config.size()));
  env.push_back("TARNWICK_GIT_USER=" + opt.user);
  env.push_back("TARNWICK_GIT_TOKEN=" + opt.token);
  env.push_back("GIT_TERMINAL_PROMPT=0");
  env.push_back("GIT_ASKPASS=/bin/false");
  env.push_back("SSH_ASKPASS=/bin/false");
  // The URL comes from settings: never let it pick a transport that runs commands.
  env.push_back("GIT_ALLOW_PROTOCOL=https:http");

  std::string missing = firstMissing(opt.destination);
  auto cleanup = [&] {
    if (missing.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(missing, ec);
  };

  Outcome o = runGit({"git", "clone", "--quiet", "--depth", "1", "--branch", opt.branch, "--single-branch", "--origin",
                      "origin", "--", opt.url, opt.destination},
                     env);
  if (o.status != 0) {
    cleanup();
    return util::fail(errorText(o, secrets));
  }
  // --tags with the configured refspec: every tag (a refspec of tags alone
  // fails under --depth when the remote has none).
  o = runGit({"git", "-C", opt.destination, "fetch", "--quiet", "--depth", "1", "--tags", "origin"}, env);
  if (o.status != 0) {
    cleanup();
    return util::fail(errorText(o, secrets));
  }
  return {};
}

}  // namespace gitutils
