// libcurl, libgit2, libarchive and libnghttp2 pull in dozens of shared libraries whose
// loading would dominate start-up (help, argument errors, `docker tag`...).
// They are therefore opened with dlopen the first time a command needs them;
// their headers are still used for the types. Call a function through the
// macros: GIT2(git_repository_open_ext)(&repo, ".", flags, nullptr).
//
// A library opened this way is invisible to the tools that compute package
// dependencies and bundle contents: packaging/lazy-libraries lists the same
// sonames for the release bundle and the Debian package, and a unit test
// holds the two lists together.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace dynlib {

enum class Lib { Curl, Git2, Archive, Crypto, Nghttp2 };

struct Library {
  Lib lib;
  const char* name;        // as shown by `tarnwick version`
  const char* sonames[2];  // tried in order; the second may be null
  // The version the opened library reports about itself.
  std::string (*version)(void* handle);
};

// Every lazily opened library, in the order of Lib.
std::span<const Library> libraries();

// Returns the symbol's address; ends the process with a fatal log entry when
// the library or the symbol cannot be loaded.
void* symbol(Lib lib, const char* name);

// Opens the library without ending the process: the handle, or null with the
// loader's message in *error.
void* tryOpen(Lib lib, std::string* error);

// The file the loader opened for a handle of tryOpen.
std::string loadedFrom(void* handle);

template <class F>
F fn(Lib lib, const char* name) {
  return reinterpret_cast<F>(symbol(lib, name));
}

}  // namespace dynlib

#define TARNWICK_DYN(lib, f)                                              \
  ([]() {                                                                 \
    static auto p = ::dynlib::fn<decltype(&::f)>(::dynlib::Lib::lib, #f); \
    return p;                                                             \
  }())

#define CURLFN(f) TARNWICK_DYN(Curl, f)
#define GIT2(f) TARNWICK_DYN(Git2, f)
#define ARCHIVE(f) TARNWICK_DYN(Archive, f)
#define CRYPTO(f) TARNWICK_DYN(Crypto, f)
#define NGHTTP2(f) TARNWICK_DYN(Nghttp2, f)
