#include "util/dynlib.hpp"

#include <archive.h>
#include <curl/curlver.h>
#include <dlfcn.h>
#include <git2/version.h>
#include <nghttp2/nghttp2ver.h>
#include <openssl/opensslv.h>

#include <string>

#include "util/log_sink.hpp"

namespace dynlib {
namespace {

// Exact sonames only: an unversioned name can be a development symlink to
// another ABI than the headers this was built with.
static_assert(LIBCURL_VERSION_MAJOR == 7 || LIBCURL_VERSION_MAJOR == 8, "libcurl's soname is libcurl.so.4");
static_assert(ARCHIVE_VERSION_NUMBER / 1000000 == 3, "libarchive 3's soname is libarchive.so.13");
static_assert(OPENSSL_VERSION_MAJOR == 3, "OpenSSL 3's soname is libcrypto.so.3");
static_assert(NGHTTP2_VERSION_NUM >= 0x012a00, "libnghttp2 1.x's soname is libnghttp2.so.14");

struct Candidates {
  const char* names[2];
};

Candidates candidates(Lib lib) {
  switch (lib) {
    // The GnuTLS build of libcurl has the same ABI.
    case Lib::Curl: return {{"libcurl.so.4", "libcurl-gnutls.so.4"}};
    case Lib::Git2: return {{"libgit2.so." LIBGIT2_SOVERSION, nullptr}};
    case Lib::Archive: return {{"libarchive.so.13", nullptr}};
    case Lib::Crypto: return {{"libcrypto.so.3", nullptr}};
    case Lib::Nghttp2: return {{"libnghttp2.so.14", nullptr}};
  }
  return {{nullptr, nullptr}};
}

void* handle(Lib lib) {
  static void* handles[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  void*& h = handles[static_cast<int>(lib)];
  if (h) return h;
  std::string errors;
  for (const char* name : candidates(lib).names) {
    if (!name) break;
    h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (h) return h;
    const char* e = dlerror();
    if (!errors.empty()) errors += "; ";
    errors += e ? e : name;
  }
  util::log::fatal("Could not load a required library - " + errors);
}

}  // namespace

void* symbol(Lib lib, const char* name) {
  void* h = handle(lib);
  dlerror();
  void* p = dlsym(h, name);
  if (!p) {
    const char* e = dlerror();
    util::log::fatal(std::string("Could not load a required library function ") + name + " - " + (e ? e : "not found"));
  }
  return p;
}

}  // namespace dynlib
