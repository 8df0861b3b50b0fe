#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "environment/environment.hpp"
#include "logging/logging.hpp"
#include "util/files.hpp"

namespace environment {

namespace {
constexpr const char* kEnvFile = ".env";
}

void ClearEnvFile() { ::unlink(kEnvFile); }

void WriteToFile(const std::vector<EnvVariable>& vars) {
  auto& log = logging::InitLogger();
  ClearEnvFile();
  // The file holds tokens and secrets: owner-only, and never through a
  // symbolic link planted where the old file was.
  int fd = ::open(kEnvFile, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) log.Fatalf("Could not open .env for writing - %s", "open .env: " + util::errnoText(errno));
  for (const auto& v : vars) {
    if (v.Key.empty()) continue;
    std::string line = v.ToString() + "\n";
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) log.Fatalf("Could not write environment variable to .env - %s", "write .env: " + util::errnoText(errno));
      p += n;
      left -= size_t(n);
    }
  }
  if (::close(fd) != 0) log.Fatalf("Could not close .env file - %s", "close .env: " + util::errnoText(errno));
}

}  // namespace environment
