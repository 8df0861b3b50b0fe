// The .env filter: every kept line is a variable line of the input, unchanged.
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "docker/env_file.hpp"
#include "logging/logging.hpp"

namespace {
bool word(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int devnull = [] {
    int fd = open("/dev/null", O_WRONLY);
    logging::setOutputFd(fd);
    return fd;
  }();
  (void)devnull;
  std::string content(reinterpret_cast<const char*>(data), size);
  std::string wrapped = "\n" + content + "\n";
  size_t from = 0;
  for (const auto& line : docker::filterEnvLines(content)) {
    size_t eq = line.find('=');
    if (eq == 0 || eq == std::string::npos || line.find('\n') != std::string::npos) __builtin_trap();
    for (size_t i = 0; i < eq; ++i)
      if (!word(line[i])) __builtin_trap();
    // Kept lines appear whole and in order in the input.
    size_t at = wrapped.find("\n" + line + "\n", from);
    if (at == std::string::npos) __builtin_trap();
    from = at + line.size() + 1;
  }
  return 0;
}
