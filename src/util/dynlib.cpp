/*
 * Opens shared libraries on first use and looks up functions in them. The table kLibraries joins
 * each Lib value to its sonames and version reader; handle() opens and caches a library, and both
 * tryOpen and symbol go through it. tryOpen reports a failure to its caller, while symbol treats
 * it as fatal. Nothing here closes a handle, which the function pointers kept by the macros in the
 * header rely on.
 */
#include "util/dynlib.hpp"

#include <archive.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <git2/common.h>
#include <git2/version.h>
#include <link.h>
#include <nghttp2/nghttp2.h>
#include <nghttp2/nghttp2ver.h>
#include <openssl/crypto.h>
#include <openssl/opensslv.h>

#include <array>
#include <string>

#include "util/log_sink.hpp"

namespace dynlib {
namespace {

// Exact sonames only: an unversioned name can be a development symlink to
// another ABI than the headers this was built with.
static_assert(LIBCURL_VERSION_MAJOR == 7 || LIBCURL_VERSION_MAJOR == 8, "libcurl's soname is libcurl.so.4");
// The version number holds the major version in the millions: 3006002 / 1000000 is 3.
static_assert(ARCHIVE_VERSION_NUMBER / 1000000 == 3, "libarchive 3's soname is libarchive.so.13");
static_assert(OPENSSL_VERSION_MAJOR == 3, "OpenSSL 3's soname is libcrypto.so.3");
// The number has one byte per part, so 0x012a00 is 1.42.0, the oldest version accepted.
static_assert(NGHTTP2_VERSION_NUM >= 0x012a00, "libnghttp2 1.x's soname is libnghttp2.so.14");

// Null when the library lacks the symbol. The version readers use this instead of symbol() so that
// a missing function shows as "?" and does not end the run.
template <class F>
F lookup(void* handle, const char* name) {
  return reinterpret_cast<F>(dlsym(handle, name));
}

std::string curlVersion(void* h) {
  auto f = lookup<decltype(&curl_version_info)>(h, "curl_version_info");
  const curl_version_info_data* d = f ? f(CURLVERSION_NOW) : nullptr;
  if (!d) return "?";
  std::string v = d->version;
  if (d->ssl_version) v += std::string(" (") + d->ssl_version + ")";
  return v;
}

std::string git2Version(void* h) {
  auto f = lookup<decltype(&git_libgit2_version)>(h, "git_libgit2_version");
  int major = 0, minor = 0, rev = 0;
  if (!f || f(&major, &minor, &rev) != 0) return "?";
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(rev);
}

std::string archiveVersion(void* h) {
  // Not archive_version_details: it builds its text in a buffer it never frees.
  auto f = lookup<decltype(&archive_version_string)>(h, "archive_version_string");
  const char* v = f ? f() : nullptr;
  if (!v) return "?";
  std::string text = v;  // "libarchive 3.6.2"
  // Searching backwards from position 0 tests for a prefix only; 11 is its length, so "libarchive
  // 3.6.2" becomes "3.6.2".
  if (text.rfind("libarchive ", 0) == 0) text.erase(0, 11);
  return text;
}

std::string nghttp2Version(void* h) {
  auto f = lookup<decltype(&nghttp2_version)>(h, "nghttp2_version");
  const nghttp2_info* info = f ? f(0) : nullptr;
  return info && info->version_str ? info->version_str : "?";
}

std::string cryptoVersion(void* h) {
  auto f = lookup<decltype(&OpenSSL_version)>(h, "OpenSSL_version");
  return f ? f(OPENSSL_VERSION) : "?";
}

// One line per lazily opened library; packaging/lazy-libraries names the
// same sonames (with their Debian packages) for the bundle and the package.
constexpr std::array kLibraries{
    // The GnuTLS build of libcurl has the same ABI.
    Library{Lib::Curl, "libcurl", {"libcurl.so.4", "libcurl-gnutls.so.4"}, curlVersion},
    Library{Lib::Git2, "libgit2", {"libgit2.so." LIBGIT2_SOVERSION, nullptr}, git2Version},
    Library{Lib::Archive, "libarchive", {"libarchive.so.13", nullptr}, archiveVersion},
    Library{Lib::Crypto, "libcrypto", {"libcrypto.so.3", nullptr}, cryptoVersion},
    Library{Lib::Nghttp2, "libnghttp2", {"libnghttp2.so.14", nullptr}, nghttp2Version},
};

// Checked at compile time because handle() uses the Lib value as an index: a row out of place
// would open the wrong library.
constexpr bool inLibOrder() {
  for (size_t i = 0; i < kLibraries.size(); ++i)
    if (static_cast<size_t>(kLibraries[i].lib) != i) return false;
  return true;
}
static_assert(inLibOrder(), "kLibraries is indexed by Lib");

// The reference h points into the cache, so a successful dlopen below is remembered at once. A
// failure leaves null there, and the next call tries again. *error is written only on failure,
// with the messages of all the names tried.
void* handle(Lib lib, std::string* error) {
  static void* handles[kLibraries.size()] = {};
  void*& h = handles[static_cast<size_t>(lib)];
  if (h) return h;
  std::string errors;
  for (const char* name : kLibraries[static_cast<size_t>(lib)].sonames) {
    if (!name) break;
    // Found beside the program in a release bundle (its RUNPATH), on the
    // system otherwise.
    h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (h) return h;
    // Read straight after the failed dlopen, since a later call of the dl functions can replace
    // the message.
    const char* e = dlerror();
    if (!errors.empty()) errors += "; ";
    errors += e ? e : name;
  }
  *error = errors;
  return nullptr;
}

}  // namespace

std::span<const Library> libraries() { return kLibraries; }

void* tryOpen(Lib lib, std::string* error) { return handle(lib, error); }

// Empty when the handle is null or the loader gives no record for it.
std::string loadedFrom(void* h) {
  struct link_map* map = nullptr;
  if (!h || dlinfo(h, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return {};
  return map->l_name;
}

void* symbol(Lib lib, const char* name) {
  std::string errors;
  void* h = handle(lib, &errors);
  // fatal must not return here: on glibc a null handle makes dlsym search the libraries already
  // loaded.
  if (!h) util::log::fatal("Could not load a required library - " + errors);
  // Clears an older message, so that the one read below belongs to this lookup.
  dlerror();
  void* p = dlsym(h, name);
  if (!p) {
    const char* e = dlerror();
    util::log::fatal(std::string("Could not load a required library function ") + name + " - " + (e ? e : "not found"));
  }
  return p;
}

}  // namespace dynlib
