#include "docker/env_file.hpp"

#include <re2/re2.h>
#include <sys/stat.h>

#include "logging/logging.hpp"
#include "util/files.hpp"

namespace docker {

std::vector<std::string> filterEnvLines(std::string_view content) {
  auto& log = logging::InitLogger();
  static const RE2 variableLine("^[\\w_]+=.*");
  size_t b = content.find_first_not_of('\n');
  if (b == std::string_view::npos) content = {};
  else content = content.substr(b, content.find_last_not_of('\n') - b + 1);

  std::vector<std::string> out;
  if (content.empty()) return out;
  while (true) {
    size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    if (RE2::PartialMatch(line, variableLine)) {
      out.emplace_back(line);
    } else {
      // Only the part before "=": the rest may be (part of) a secret value.
      size_t eq = line.find('=');
      log.Infof("Rejecting line '%s' in .env file", eq == std::string_view::npos ? std::string_view() : line.substr(0, eq));
    }
    if (nl == std::string_view::npos) break;
    content.remove_prefix(nl + 1);
  }
  return out;
}

std::vector<std::string> getEnvVars() {
  auto& log = logging::InitLogger();
  struct stat st{};
  if (::stat(".env", &st) != 0) {
    log.Warnf("Environment variable list %s was not found!", ".env");
    return {};
  }
  log.Debugf("Environment variable list %s was found", ".env");
  std::string err;
  auto content = util::readFile(".env", &err);
  if (!content) log.Fatalf("Could not read file '%s' - %s", ".env", err);
  return filterEnvLines(*content);
}

}  // namespace docker
