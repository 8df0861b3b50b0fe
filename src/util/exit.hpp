// How a run ends early: the request unwinds the stack to the command tree,
// which returns the status from main. Destructors run on the way (temporary
// files go, containers are removed), which ending the process in place would
// skip.
#pragma once

namespace util {

// Deliberately not a std::exception: no handler of library errors may stop it.
struct ExitRequest {
  int status = 1;
};

// Ends the run with that status by unwinding to the command tree.
[[noreturn]] inline void exitWith(int status) { throw ExitRequest{status}; }

}  // namespace util
