// Feeds arbitrary command lines (words separated by NUL or newline) through
// the real command tree: selection, flag parsing, help and error reporting.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/execute.hpp"
#include "cmd/command.hpp"
#include "cmd/deps.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string cur;
  for (size_t i = 0; i < size; ++i) {
    char c = static_cast<char>(data[i]);
    if (c == '\0' || c == '\n') {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) args.push_back(cur);
  if (args.size() > 64) return 0;
  static cmd::Deps deps = cmd::Deps::fromEnvironment();
  auto root = cmd::buildTree(deps);
  cli::DryRun r = cli::ExecuteDry(*root, args);
  if (r.status != 0 && r.status != 1) __builtin_trap();
  if (r.status == 1 && r.out.empty()) __builtin_trap();  // every error is repeated on stdout
  return 0;
}
