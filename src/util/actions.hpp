// GitHub Actions runner integration: secret masking, step outputs and the
// job summary. Everything here is a no-op outside a runner.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace util::actions {

// Registers a secret so the runner masks it in the job log: one
// "::add-mask::" command per line of the value, without the line's outer
// blanks; blank lines and lines of one or two characters are skipped (the
// runner warns about the first, masking the second would blank out the whole
// log). Only when running under GitHub Actions. The commands go to standard
// error, the stream of the log entries: the runner reads stdout and stderr on
// separate threads, so only there are they sure to be read before the value.
void addMask(std::string_view value);

// The command forms, for tests.
std::string maskCommands(std::string_view value);
std::string escapeData(std::string_view value);

// Appends the output `name` to the file named by GITHUB_OUTPUT, as
// name=value, or name<<DELIMITER / value / DELIMITER with a random delimiter
// when the value holds a line feed. Nothing happens when GITHUB_OUTPUT is unset.
void setOutput(std::string_view name, std::string_view value);
std::string outputEntry(std::string_view name, std::string_view value,
                        const std::function<std::string()>& newDelimiter);

// Appends Markdown to the file named by GITHUB_STEP_SUMMARY, when set.
void appendSummary(std::string_view markdown);
// A Markdown table cell: "|" and line breaks would break the table.
std::string cell(std::string_view text);

// A line of the job log that starts with "::", after blanks, is a workflow
// command to the runner. Text from elsewhere (server messages, secret names
// and values, engine streams) passes this guard on its way to the log: such a
// line gets a blank between its two colons (": :stop-commands::x"), which the
// runner does not take for a command and a reader still can. The state
// carries over from one call to the next, so a line split across writes is
// still seen whole. Carriage returns end a line too, as for the runner.
// The runner also reads an older form, "##[command]", anywhere in a line:
// that gets a blank before its bracket ("## [stop-commands]x").
class CommandGuard {
 public:
  std::string filter(std::string_view text);
  // tarnwick's own marker ("##[group]"), passed as it is; the line goes on.
  std::string own(std::string_view marker);
  // Nothing but blanks written on the current line so far.
  bool atLineStart() const { return state_ == State::LineStart; }

 private:
  enum class State { LineStart, OneColon, InLine, Sequence };
  State state_ = State::LineStart;
  uint32_t codePoint_ = 0;  // of the UTF-8 sequence being read at a line start
  int pending_ = 0;         // its continuation bytes still to come
  int hashes_ = 0;          // "#" just written, up to two
};

}  // namespace util::actions
