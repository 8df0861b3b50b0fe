#include "docker/env_file.hpp"

#include <re2/re2.h>
#include <sys/stat.h>

#include "logging/logging.hpp"
#include "util/files.hpp"

namespace docker {

// What a rejected line shows: only the part before "=", and only when it
// looks like a variable name. The lines after the first of a multi-line
// secret are rejected too, and the text before their "=" (the body of a
// base64 key, say) is secret.
std::string rejectedKey(std::string_view line) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return {};
  std::string_view key = line.substr(0, eq);
  static const RE2 nameLike("[A-Za-z_][A-Za-z0-9_.-]{0,63}");
  if (key.empty() || RE2::FullMatch(key, nameLike)) return std::string(key);
  return "(redacted)";
}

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
      log.Infof("Rejecting line '%s' in .env file", rejectedKey(line));
    }
    if (nl == std::string_view::npos) break;
    content.remove_prefix(nl + 1);
  }
  return out;
}

std::vector<std::string> containerEnv(const std::vector<environment::EnvVariable>& vars) {
  auto& log = logging::InitLogger();
  static const RE2 name("[\\w_]+");
  std::vector<std::string> out;
  for (const auto& v : vars) {
    if (v.Key.empty()) continue;
    if (!RE2::FullMatch(v.Key, name)) {
      log.Infof("Rejecting line '%s' in .env file",
                v.Key.find('=') == std::string::npos ? rejectedKey(v.Key + "=") : "(redacted)");
      continue;
    }
    out.push_back(v.ToString());
  }
  return out;
}

std::vector<std::string> getEnvVars() {
  auto& log = logging::InitLogger();
  struct stat st {};
  if (::stat(".env", &st) != 0) {
    log.Warnf("Environment variable list %s was not found!", ".env");
    return {};
  }
  log.Debugf("Environment variable list %s was found", ".env");
  auto content = util::readFile(".env");
  if (!content) log.Fatalf("Could not read file '%s' - %s", ".env", content.error());
  return filterEnvLines(*content);
}

}  // namespace docker
