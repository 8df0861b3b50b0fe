// Helpers for unit tests that need real repositories, a working directory,
// environment variables or the log output.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/logging.hpp"
#include "util/exit.hpp"

namespace testsupport {

// A getenv stand-in that knows only these variables.
inline std::function<std::string(const char*)> envOf(std::map<std::string, std::string> vars) {
  // The lambda owns the map by move, so it may outlive the caller's argument. A name that isn't
  // listed reads as "", just like one listed with an empty value, and the real environment is
  // never asked.
  return [vars = std::move(vars)](const char* name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
}

inline std::string shellQuote(const std::string& s) {
  std::string out = "'";
  // Inside single quotes the shell takes everything literally except a single quote, so each one
  // closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Empty
  // input gives '', which still counts as one argument.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/tarnwick-unit-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array, and
    // path_ can be set only afterwards.
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  // Links inside the directory are deleted as links and not followed, so a test may plant ones
  // that point elsewhere.
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Runs git in `dir` with a fixed identity; returns its trimmed standard output
// and throws when it fails.
inline std::string git(const std::string& dir, const std::string& args) {
  // HOME and GIT_CONFIG_NOSYSTEM keep the developer's ~/.gitconfig and the system configuration
  // from changing results. `dir` is quoted here, but `args` goes to the shell as it is, so that it
  // can hold several words; a caller quotes any value in it that needs quoting, as makeRepo does
  // for the remote.
  std::string cmd = "cd " + shellQuote(dir) +
                    " && GIT_AUTHOR_NAME='Jane Q. Doe' GIT_AUTHOR_EMAIL=jane@example.com "
                    "GIT_COMMITTER_NAME='Jane Q. Doe' GIT_COMMITTER_EMAIL=jane@example.com "
                    "GIT_CONFIG_NOSYSTEM=1 HOME=" +
                    shellQuote(dir) + " git " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("popen");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The output has been read to its end by now, so git can't be stuck on a full pipe. pclose
  // returns the wait status, which is nonzero for a failing exit code as well as for death by a
  // signal.
  if (pclose(p) != 0) throw std::runtime_error("git " + args + " failed");
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

inline void writeFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The unnamed stream is flushed and closed at the end of this statement, so the next line of a
  // test can already read the file. Binary mode keeps line ends as given, and old content is
  // truncated.
  std::ofstream(path, std::ios::binary) << content;
}

// A file that can't be opened reads as "", the same as an empty one, so a test that has to tell
// them apart must check for existence too.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A repository with one commit on `branch` and, unless empty, an origin remote.
inline std::string makeRepo(const std::string& dir, const std::string& remote = "https://github.com/acme/widget.git",
                            const std::string& branch = "main") {
  std::filesystem::create_directories(dir);
  git(dir, "init -q -b " + branch);
  writeFile(dir + "/file.txt", "content\n");
  git(dir, "add .");
  git(dir, "commit -q -m first");
  if (!remote.empty()) git(dir, "remote add origin " + shellQuote(remote));
  // The full hash of the commit just made, for tests to compare with.
  return git(dir, "rev-parse HEAD");
}

// Collects what the loggers write while it lives.
class LogCapture {
 public:
  LogCapture() {
    char tmpl[] = "/tmp/tarnwick-log-XXXXXX";
    fd_ = mkstemp(tmpl);
    // The file lives on through the descriptor alone, so nothing is left in /tmp even when a test
    // crashes.
    unlink(tmpl);
    logging::setOutputFd(fd_);
    logging::resetSamplingForTesting();
  }
  ~LogCapture() {
    // Loggers go back to standard error before the descriptor is closed, or a later line would be
    // written to a closed one. The target is always 2 and not the one before, so captures must not
    // be nested: the end of the inner one would also end the outer.
    logging::setOutputFd(2);
    close(fd_);
  }
  std::string text() const {
    std::string out;
    char buf[4096];
    off_t off = 0;
    ssize_t n;
    // pread takes its own offset and leaves the descriptor's position alone. A plain read would
    // move the place where the next log line lands, so this is what lets text() be called between
    // log lines.
    while ((n = pread(fd_, buf, sizeof buf, off)) > 0) {
      out.append(buf, size_t(n));
      off += n;
    }
    return out;
  }
  bool contains(const std::string& s) const { return text().find(s) != std::string::npos; }

 private:
  int fd_ = -1;
};

// Sets (or, with nullopt, unsets) variables and restores them afterwards.
class EnvGuard {
 public:
  EnvGuard(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
    for (const auto& [k, v] : vars) {
      const char* old = getenv(k);
      // The old value is copied before setenv can invalidate the pointer. nullopt records "was not
      // set", which differs from "was set to nothing". List each variable once: a second entry
      // would save the value that the first has just set.
      saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
      if (v) setenv(k, v->c_str(), 1);
      else unsetenv(k);
    }
  }
  ~EnvGuard() {
    for (const auto& [k, v] : saved_) {
      if (v) setenv(k.c_str(), v->c_str(), 1);
      else unsetenv(k.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class CwdGuard {
 public:
  // The old directory is stored before the body changes it. Declare the guard after the TempDir it
  // enters: destructors run in reverse, so the process leaves the directory before it is deleted.
  explicit CwdGuard(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~CwdGuard() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// Runs the statement and expects it to end the run through a util::ExitRequest
// of that status, having logged text that matches the regular expression.
#define EXPECT_EXIT_REQUEST(statement, wanted, regex)                        \
  do {                                                                       \
    ::testsupport::LogCapture exitCapture_;                                  \
    int exitStatus_ = -1;                                                    \
    try {                                                                    \
      statement;                                                             \
    } catch (const ::util::ExitRequest& e) {                                 \
      exitStatus_ = e.status;                                                \
    }                                                                        \
    EXPECT_EQ(exitStatus_, wanted) << "ended with a request of that status"; \
    EXPECT_THAT(exitCapture_.text(), ::testing::ContainsRegex(regex));       \
  } while (0)

}  // namespace testsupport
