/*
 * Puts secrets, step outputs and Markdown into the forms the GitHub Actions runner reads, and
 * keeps other log text from reading as a runner command. Masks go to the log stream; outputs and
 * summaries are appended to files whose paths come from the environment, and a failed append ends
 * in a warning. CommandGuard is a byte-wise state machine that keeps its place between calls, so
 * one object has to see a stream's text in order.
 */
#include "util/actions.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

#include "util/endpoints.hpp"
#include "util/files.hpp"
#include "util/log_sink.hpp"

namespace util::actions {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// White space that the runner trims from the start of a line (besides the
// ASCII blanks): NEL, no-break and the typographic spaces.
bool isWideSpace(uint32_t cp) {
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Returns an empty string on success and the system's error text otherwise. O_APPEND keeps what
// earlier writers left in the file.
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
    // A write may take only part of the text; the loop goes on with the remainder.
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

std::string CommandGuard::filter(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    // "##[" anywhere in a line is the runner's older command form: a blank
    // before the bracket keeps it text.
    const char* bracket = c == '[' && hashes_ >= 2 ? " [" : "[";
    // Updated after the bracket test above, which needs the count from before this character. For
    // "##[" the count is 2 when "[" arrives and drops to 0 here.
    hashes_ = c == '#' ? std::min(hashes_ + 1, 2) : 0;
    if (state_ == State::Sequence) {
      if ((u & 0xC0) == 0x80) {
        out += c;
        // Each continuation byte adds six bits: C2 A0 starts with 0x02 and becomes (0x02 << 6) |
        // 0x20 = 0xA0, a no-break space, so the line still counts as not begun.
        codePoint_ = (codePoint_ << 6) | (u & 0x3F);
        if (--pending_ == 0) state_ = isWideSpace(codePoint_) ? State::LineStart : State::InLine;
        continue;
      }
      // No continue here: the byte that broke the sequence is an ordinary character and still
      // needs the checks below.
      state_ = State::InLine;  // a broken sequence: not white space
    }
    if (c == '\n' || c == '\r') {
      out += c;
      state_ = State::LineStart;
      continue;
    }
    // The first colon is already written, perhaps by an earlier call, so the blank can only go
    // before the second one.
    if (state_ == State::OneColon) {
      out += c == ':' ? " :" : c == '[' ? std::string(bracket) : std::string(1, c);
      state_ = State::InLine;
      continue;
    }
    if (c == '[') out += bracket;
    else out += c;
    if (state_ != State::LineStart) continue;
    if (c == ':') {
      state_ = State::OneColon;
    } else if (isBlank(c)) {
      // still at the start of the line
    } else if (u >= 0xC2 && u <= 0xF4) {
      state_ = State::Sequence;
      // The lead byte gives the number of continuation bytes: 0xE2 has two and leaves 0x02 as the
      // top bits of the code point.
      pending_ = u >= 0xF0 ? 3 : u >= 0xE0 ? 2 : 1;
      codePoint_ = u & (u >= 0xF0 ? 0x07 : u >= 0xE0 ? 0x0F : 0x1F);
    } else {
      state_ = State::InLine;
    }
  }
  return out;
}

std::string CommandGuard::own(std::string_view marker) {
  state_ = State::InLine;
  hashes_ = 0;
  return std::string(marker);
}

// One pass, so the "%" of an added escape is not escaped again: "5%\n" becomes "5%25%0A".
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
    size_t b = line.find_first_not_of(" \t\v\f");
    line = b == std::string_view::npos ? std::string_view{} : line.substr(b, line.find_last_not_of(" \t\v\f") - b + 1);
    // For "key\n  abc \nxy" this gives commands for "key" and "abc"; "xy" is too short.
    if (line.size() > 2) out += "::add-mask::" + escapeData(line) + "\n";
    i = j + 1;
  }
  return out;
}

void addMask(std::string_view value) {
  if (!util::log::withinGitHub()) return;
  std::string commands = maskCommands(value);
  if (commands.empty()) return;
  // Text still buffered for standard output leaves before the commands do.
  std::fflush(stdout);
  util::log::writeCommands(commands);
}

std::string outputEntry(std::string_view name, std::string_view value,
                        const std::function<std::string()>& newDelimiter) {
  // A lone carriage return also calls for the delimiter form.
  if (value.find('\n') == std::string_view::npos && value.find('\r') == std::string_view::npos)
    return std::string(name) + "=" + std::string(value) + "\n";
  std::string delimiter;
  for (;;) {
    delimiter = newDelimiter();
    // The delimiter must not stand on a line of its own inside the value.
    std::string v = "\n" + std::string(value) + "\n";
    // The value is wrapped in line feeds above so that its first and last lines are compared like
    // the inner ones.
    if (v.find("\n" + delimiter + "\n") == std::string::npos && v.find("\n" + delimiter + "\r\n") == std::string::npos)
      break;
  }
  return std::string(name) + "<<" + delimiter + "\n" + std::string(value) + "\n" + delimiter + "\n";
}

void setOutput(std::string_view name, std::string_view value) {
  std::string path = util::env("GITHUB_OUTPUT");
  if (path.empty()) return;
  std::string err = appendToFile(path, outputEntry(name, value, randomDelimiter));
  if (!err.empty())
    util::log::warn("Could not write the step output " + std::string(name) + " to " + path + " - " + err);
}

void appendSummary(std::string_view markdown) {
  std::string path = util::env("GITHUB_STEP_SUMMARY");
  if (path.empty()) return;
  std::string err = appendToFile(path, markdown);
  if (!err.empty()) util::log::warn("Could not write the job summary to " + path + " - " + err);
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
