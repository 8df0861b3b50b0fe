// Where the engine's streams are shown: standard error, and whether it is a terminal.
#pragma once

#include <string_view>

namespace docker {

// Writes all of data to the descriptor; false when the descriptor refuses it.
// Standard error is the log stream: text for it goes through the logger's
// stream writer (and its guard against workflow commands).
bool writeAll(int fd, std::string_view data);
bool stderrIsTerminal();
// Columns of the terminal on standard error (200 when unknown, as the CLI assumes).
int stderrWidth();

}  // namespace docker
