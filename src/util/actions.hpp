// GitHub Actions runner integration: secret masking, step outputs and the
// job summary. Everything here is a no-op outside a runner.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace util::actions {

// Registers a secret so the runner masks it in the job log: one
// "::add-mask::" command per non-empty line of the value; values of one or
// two characters are skipped (masking them would blank out the whole log).
// Only when running under GitHub Actions; written before anything can print it.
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

// Descriptor that addMask writes to (standard output; tests redirect it).
void setMaskFd(int fd);

}  // namespace util::actions
