#include "util/actions.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "logging/logging.hpp"
#include "util/endpoints.hpp"
#include "util/files.hpp"

namespace util::actions {
namespace {

int gMaskFd = 1;

void writeFd(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

std::string appendToFile(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return util::errnoText(errno);
  std::string_view rest = text;
  std::string err;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = util::errnoText(errno);
      break;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
  return err;
}

std::string randomDelimiter() {
  std::random_device rd;
  std::string d = "ghadelimiter_";
  static const char hex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) d += hex[rd() % 16];
  return d;
}

}  // namespace

void setMaskFd(int fd) { gMaskFd = fd; }

std::string escapeData(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '%') out += "%25";
    else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out += c;
  }
  return out;
}

std::string maskCommands(std::string_view value) {
  std::string out;
  size_t i = 0;
  while (i <= value.size()) {
    size_t j = value.find_first_of("\r\n", i);
    if (j == std::string_view::npos) j = value.size();
    std::string_view line = value.substr(i, j - i);
    if (line.size() > 2) out += "::add-mask::" + escapeData(line) + "\n";
    i = j + 1;
  }
  return out;
}

void addMask(std::string_view value) {
  if (!logging::withinGitHub()) return;
  std::string commands = maskCommands(value);
  if (commands.empty()) return;
  std::fflush(stdout);
  writeFd(gMaskFd, commands);
}

std::string outputEntry(std::string_view name, std::string_view value,
                        const std::function<std::string()>& newDelimiter) {
  if (value.find('\n') == std::string_view::npos && value.find('\r') == std::string_view::npos)
    return std::string(name) + "=" + std::string(value) + "\n";
  std::string delimiter;
  for (;;) {
    delimiter = newDelimiter();
    // The delimiter must not stand on a line of its own inside the value.
    std::string v = "\n" + std::string(value) + "\n";
    if (v.find("\n" + delimiter + "\n") == std::string::npos &&
        v.find("\n" + delimiter + "\r\n") == std::string::npos)
      break;
  }
  return std::string(name) + "<<" + delimiter + "\n" + std::string(value) + "\n" + delimiter + "\n";
}

void setOutput(std::string_view name, std::string_view value) {
  std::string path = util::env("GITHUB_OUTPUT");
  if (path.empty()) return;
  std::string err = appendToFile(path, outputEntry(name, value, randomDelimiter));
  if (!err.empty()) logging::InitLogger().Warnf("Could not write the step output %s to %s - %s", name, path, err);
}

void appendSummary(std::string_view markdown) {
  std::string path = util::env("GITHUB_STEP_SUMMARY");
  if (path.empty()) return;
  std::string err = appendToFile(path, markdown);
  if (!err.empty()) logging::InitLogger().Warnf("Could not write the job summary to %s - %s", path, err);
}

std::string cell(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '|') out += "\\|";
    else if (c == '\n' || c == '\r') out += ' ';
    else out += c;
  }
  return out;
}

}  // namespace util::actions
