#include "util/dynlib.hpp"

#include <dlfcn.h>

#include "logging/logging.hpp"

namespace dynlib {
namespace {

struct Candidates {
  const char* names[3];
};

Candidates candidates(Lib lib) {
  switch (lib) {
    case Lib::Curl: return {{"libcurl.so.4", "libcurl-gnutls.so.4", "libcurl.so"}};
    case Lib::Git2: return {{"libgit2.so.1.5", "libgit2.so", nullptr}};
    case Lib::Archive: return {{"libarchive.so.13", "libarchive.so", nullptr}};
    case Lib::Crypto: return {{"libcrypto.so.3", "libcrypto.so", nullptr}};
  }
  return {{nullptr, nullptr, nullptr}};
}

void* handle(Lib lib) {
  static void* handles[4] = {nullptr, nullptr, nullptr, nullptr};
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
  logging::InitLogger().Fatalf("Could not load a required library - %s", errors);
}

}  // namespace

void* symbol(Lib lib, const char* name) {
  void* h = handle(lib);
  dlerror();
  void* p = dlsym(h, name);
  if (!p) {
    const char* e = dlerror();
    logging::InitLogger().Fatalf("Could not load a required library function %s - %s", name, e ? e : "not found");
  }
  return p;
}

}  // namespace dynlib
