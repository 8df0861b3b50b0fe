// The program's version and commit, written by cmake/version.cmake at build
// time.
#pragma once

namespace util {

// `git describe` of the release tag, or the project version and the commit.
const char* version();
// The full commit hash, "unknown" outside a git checkout.
const char* commit();

}  // namespace util
