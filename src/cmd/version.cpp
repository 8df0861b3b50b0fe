// `tarnwick version` and `tarnwick --version`: what a pipeline logs to say
// which build it ran.
#include <fmt/core.h>
#include <gnu/libc-version.h>
#include <rapidjson/rapidjson.h>
#include <toml++/impl/version.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "cmd/group.hpp"
#include "util/dynlib.hpp"
#include "util/version.hpp"

namespace cmd {

// Builds the whole text in memory, mixing values fixed at compile time with ones asked for at run
// time. Each call opens the lazily loaded libraries again through tryOpen.
std::string versionText() {
  std::string text = std::string("tarnwick version ") + util::version() + "\n";
  text += std::string("commit ") + util::commit() + "\n";
  // The compiler version is fixed when this is built, while glibc is asked at run time, so it
  // names the one on the machine that runs the program.
  text += std::string("built with GCC ") + __VERSION__ + ", running on glibc " + gnu_get_libc_version() + "\n";
  // FMT_VERSION packs three numbers into one: 100201 gives 100201 / 10000 = 10, then 1002 % 100 =
  // 2, then 1, printed as 10.2.1.
  text += "compiled in: libstdc++ " + std::to_string(__GLIBCXX__) + ", RE2, fmt " +
          std::to_string(FMT_VERSION / 10000) + "." + std::to_string(FMT_VERSION / 100 % 100) + "." +
          std::to_string(FMT_VERSION % 100) + ", toml++ " + std::to_string(TOML_LIB_MAJOR) + "." +
          std::to_string(TOML_LIB_MINOR) + "." + std::to_string(TOML_LIB_PATCH) +
          ", RapidJSON " RAPIDJSON_VERSION_STRING ", nlohmann/json " + std::to_string(NLOHMANN_JSON_VERSION_MAJOR) +
          "." + std::to_string(NLOHMANN_JSON_VERSION_MINOR) + "." + std::to_string(NLOHMANN_JSON_VERSION_PATCH) + "\n";
  // The lazily opened libraries are opened here, so that the output also
  // shows where each one was found (the bundle's lib/ or the system).
  for (const auto& lib : dynlib::libraries()) {
    std::string error;
    // A library that does not open only adds a "not found" line with the reason; the command still
    // succeeds.
    void* h = dynlib::tryOpen(lib.lib, &error);
    if (h) text += std::string(lib.name) + " " + lib.version(h) + " from " + dynlib::loadedFrom(h) + "\n";
    else text += std::string(lib.name) + " not found: " + error + "\n";
  }
  return text;
}

namespace version {
namespace {

struct Options {
  Args args;
};

int run(const Options&, Deps&) {
  std::string text = versionText();
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace
}  // namespace version

void addVersion(Command& root, Deps& deps) {
  // Stores the function and not its result, so registering the command opens no library.
  root.versionText = versionText;
  cli::boolFlag(root.localFlags, &root.versionFlagValue, "version", 'v', false, "version for " + root.name());
  addCommand<version::Options>(
      root,
      {"version", "Print the version, the commit and the versions of the libraries",
       "Print tarnwick's version (git describe of the release tag, or the project version and the "
       "commit), the full commit hash, and the versions of the libraries it was built with or "
       "loads, with the file each loaded library was found in."},
      deps, version::run);
}

}  // namespace cmd
