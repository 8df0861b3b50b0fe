/*
 * Sends text to file descriptors and asks the terminal on standard error for its presence and
 * width.
 */
#include "docker/output.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "logging/logging.hpp"

namespace docker {

bool writeAll(int fd, std::string_view data) {
  if (fd == 2) return logging::writeStream(data);
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part of the data; the rest goes out on the next round.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool stderrIsTerminal() { return ::isatty(2) == 1; }

int stderrWidth() {
  struct winsize ws {};
  if (::ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 200;
}

}  // namespace docker
