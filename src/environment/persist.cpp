#include <unistd.h>

#include "environment/environment.hpp"
#include "logging/format.hpp"
#include "logging/logging.hpp"
#include "util/files.hpp"
#include "util/strings.hpp"

namespace environment {

namespace {
constexpr const char* kEnvFile = ".env";

// Why the variable cannot be one KEY=VALUE line, or "". A line break would
// let a later line of the value stand as a variable of its own (a carriage
// return too: some readers split on it alone), and an "=" in the key would
// make the line name another variable.
std::string envLineProblem(const EnvVariable& v) {
  constexpr const char* kBreaks = "\r\n";
  if (v.Key.find_first_of(kBreaks) != std::string::npos) return "its name holds a line break";
  if (v.Key.find('=') != std::string::npos) return "its name holds \"=\"";
  if (v.Value.find_first_of(kBreaks) != std::string::npos)
    return "its value holds a line break, which a .env line cannot hold";
  return {};
}

}  // namespace

void ClearEnvFile() { ::unlink(kEnvFile); }

void WriteToFile(const std::vector<EnvVariable>& vars) {
  auto& log = logging::InitLogger();
  std::string content;
  for (const auto& v : vars) {
    if (v.Key.empty()) continue;
    if (std::string why = envLineProblem(v); !why.empty()) {
      log.Warnf("Leaving %s out of .env - %s", util::goQuote(v.Key), why);
      continue;
    }
    content += v.ToString();
    content += '\n';
  }
  // Tokens and secrets: owner-only, written whole under a fresh name and
  // renamed into place, so parallel runs never mix lines and a link planted
  // at .env is replaced rather than followed. The earlier file goes on any
  // failure, so that it never stands in for the new list.
  util::AtomicFile file(kEnvFile, 0600, util::FileKind::secret);
  if (auto st = file.open(); !st) {
    ClearEnvFile();
    log.Fatalf("Could not open .env for writing - %s", st.error());
  }
  if (auto st = file.write(content); !st) {
    ClearEnvFile();
    log.Fatalf("Could not write environment variable to .env - %s", st.error());
  }
  if (auto st = file.commit(); !st) {
    ClearEnvFile();
    log.Fatalf("Could not close .env file - %s", st.error());
  }
}

}  // namespace environment
