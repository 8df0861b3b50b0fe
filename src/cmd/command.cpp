#include "cmd/command.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>

#include "cmd/deps.hpp"
#include "docker/ssh.hpp"
#include "logging/logging.hpp"
#include "util/exit.hpp"
#include "util/interrupt.hpp"

namespace cmd {

namespace {

// A core file of a run would hold its tokens and the secrets it read.
void disableCoreDumps() {
  struct rlimit none {};
  ::setrlimit(RLIMIT_CORE, &none);
  ::prctl(PR_SET_DUMPABLE, 0L, 0L, 0L, 0L);
}

int reportInterruption(const std::string& running, const std::string& what) {
  int sig = util::interruptSignal();
  std::string cleaned;
  for (const auto& note : util::cleanupNotes()) cleaned += (cleaned.empty() ? "" : ", ") + note;
  if (cleaned.empty()) cleaned = "nothing was left to clean up";
  else cleaned = "cleaned up: " + cleaned;
  logging::InitLogger().Errorf("Interrupted by %s: '%s' stopped%s; %s", util::signalName(sig),
                               running.empty() ? std::string("tarnwick") : running,
                               what.empty() ? std::string() : " during " + what, cleaned);
  return 128 + sig;
}

}  // namespace

int Execute(const std::vector<std::string>& args) {
  disableCoreDumps();
  // Past a file size limit a write then fails and the run unwinds, removing
  // its temporary file, instead of being killed with the file left behind.
  ::signal(SIGXFSZ, SIG_IGN);
  util::installSignalHandlers();
  logging::initStartup();
  logging::InitLogger();
  Deps deps = Deps::fromEnvironment();
  auto root = buildTree(deps);
  std::string running;  // the path of the command whose handler runs
  cli::Hooks hooks;
  hooks.configure = initConfig;
  hooks.starting = [&running](const cli::Command& c) { running = c.path(); };
  int status = 0;
  std::string interruptedWork;
  // The one place where a run ends: fatal entries and statuses of their own
  // unwind to here, and so does a signal once the main thread notices it.
  try {
    status = cli::Execute(*root, args, hooks);
  } catch (const util::ExitRequest& e) {
    status = e.status;
  } catch (const util::Interrupted& e) {
    interruptedWork = e.what;
  }
  // The ssh connection the engine operations shared ends with the run; before
  // the report, so that a signal's entry comes after all that was cleaned up.
  docker::closeSshConnections();
  if (util::interruptSignal()) status = reportInterruption(running, interruptedWork);
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}

int ExecuteTree(cli::Command& root, const std::vector<std::string>& args) {
  cli::Hooks hooks;
  hooks.configure = initConfig;
  try {
    return cli::Execute(root, args, hooks);
  } catch (const util::ExitRequest& e) {
    return e.status;
  }
}

}  // namespace cmd
