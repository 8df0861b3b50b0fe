// The configuration step: ~/.tarnwick.<ext> is looked for and announced. No
// setting is read from it. json, toml, properties, dotenv and ini files are
// parsed; yaml and hcl are found (keeping the search order) but not parsed,
// so they are never announced.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "cmd/command.hpp"
#include "util/exit.hpp"
#include "util/files.hpp"
#include "util/strings.hpp"

namespace cmd {
namespace {

std::string homeDirectory(std::string* err) {
  const char* h = std::getenv("HOME");
  if (h && *h) return h;
  struct passwd pw {};
  struct passwd* res = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir && *res->pw_dir) return res->pw_dir;
  *err = "$HOME is not defined";
  return {};
}

// Blanks only: a configuration line keeps a form feed or vertical tab.
std::string trim(std::string_view s) { return util::trim(s, " \t\r"); }

template <class F>
bool eachLine(const std::string& text, F f) {
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string::npos) j = text.size();
    if (!f(trim(std::string_view(text).substr(i, j - i)))) return false;
    i = j + 1;
  }
  return true;
}

bool parsesAsDotenv(const std::string& text) {
  return eachLine(text, [](const std::string& line) {
    if (line.empty() || line[0] == '#') return true;
    std::string l = line.rfind("export ", 0) == 0 ? trim(line.substr(7)) : line;
    size_t eq = l.find('=');
    size_t colon = l.find(':');
    size_t sep = std::min(eq, colon);
    if (sep == std::string::npos || sep == 0) return false;
    return trim(l.substr(0, sep)).find_first_of(" \t") == std::string::npos;
  });
}

bool parsesAsIni(const std::string& text) {
  return eachLine(text, [](const std::string& line) {
    if (line.empty() || line[0] == '#' || line[0] == ';') return true;
    if (line[0] == '[') return line.back() == ']';
    size_t eq = line.find_first_of("=:");
    return eq != std::string::npos && eq > 0;
  });
}

bool parses(const std::string& ext, const std::string& text) {
  if (ext == "json") return nlohmann::json::accept(text);
  if (ext == "toml") {
    try {
      (void)toml::parse(text);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  if (ext == "properties" || ext == "props" || ext == "prop") return true;  // any text is a properties file
  if (ext == "dotenv" || ext == "env") return parsesAsDotenv(text);
  if (ext == "ini") return parsesAsIni(text);
  return false;  // yaml, yml, hcl
}

}  // namespace

void initConfig() {
  std::string err;
  std::string home = homeDirectory(&err);
  if (home.empty()) {
    std::printf("%s\n", err.c_str());
    throw util::ExitRequest{1};
  }
  static const char* exts[] = {"json", "toml", "yaml",   "yml", "properties", "props",
                               "prop", "hcl",  "dotenv", "env", "ini"};
  for (const char* ext : exts) {
    std::string path = home + "/.tarnwick." + ext;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    auto text = util::readFile(path);
    if (text && parses(ext, *text)) {
      std::printf("Using config file: %s\n", path.c_str());
      std::fflush(stdout);
    }
    return;
  }
}

}  // namespace cmd
