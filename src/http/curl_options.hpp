// Connection settings shared by every libcurl handle of the http package, and
// typed forms of curl_easy_setopt and curl_easy_getinfo. Both take C varargs,
// which in C++ check nothing: an int where libcurl reads a long, or a
// callback of the wrong shape, compiles and misbehaves. Here a mismatch
// between the option and the value's type does not compile.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <type_traits>

#include "http/client.hpp"
#include "util/dynlib.hpp"

namespace http {

// The unix socket, CA files, client certificate and key, and (only when asked
// for) skipped verification.
void applyConnectionOptions(CURL* h, const Options& options);

namespace curltype {

template <class T>
constexpr bool isFunctionPointer = std::is_pointer_v<T>&& std::is_function_v<std::remove_pointer_t<T>>;
template <class T>
constexpr bool isObjectPointer = (std::is_pointer_v<T> && !isFunctionPointer<T>) || std::is_null_pointer_v<T>;
template <class T>
constexpr bool isText = std::is_same_v<T, const char*> || std::is_same_v<T, char*> || std::is_null_pointer_v<T>;

template <class T>
consteval bool takes(CURLoption o) {
  switch (o) {
    // Object pointers that must be text, a list or a writable buffer.
    case CURLOPT_URL:
    case CURLOPT_USERAGENT:
    case CURLOPT_PROTOCOLS_STR:
    case CURLOPT_REDIR_PROTOCOLS_STR:
    case CURLOPT_PROXY:
    case CURLOPT_NOPROXY:
    case CURLOPT_USERNAME:
    case CURLOPT_PASSWORD:
    case CURLOPT_CUSTOMREQUEST:
    case CURLOPT_UNIX_SOCKET_PATH:
    case CURLOPT_CAINFO:
    case CURLOPT_CAPATH:
    case CURLOPT_SSLCERT:
    case CURLOPT_SSLKEY: return isText<T>;
    case CURLOPT_HTTPHEADER: return std::is_same_v<T, curl_slist*> || std::is_null_pointer_v<T>;
    case CURLOPT_ERRORBUFFER: return std::is_same_v<T, char*>;
    // Callbacks of a known shape.
    case CURLOPT_WRITEFUNCTION:
    case CURLOPT_HEADERFUNCTION: return std::is_same_v<T, curl_write_callback>;
    case CURLOPT_READFUNCTION: return std::is_same_v<T, curl_read_callback>;
    case CURLOPT_XFERINFOFUNCTION: return std::is_same_v<T, curl_xferinfo_callback>;
    case CURLOPT_PREREQFUNCTION: return std::is_same_v<T, curl_prereq_callback>;
    default: break;
  }
  // The rest by the option's number range.
  int n = static_cast<int>(o);
  if (n < CURLOPTTYPE_OBJECTPOINT) return std::is_same_v<T, long>;
  if (n < CURLOPTTYPE_FUNCTIONPOINT) return isObjectPointer<T>;
  if (n < CURLOPTTYPE_OFF_T) return isFunctionPointer<T>;
  if (n < CURLOPTTYPE_BLOB) return std::is_same_v<T, curl_off_t>;
  return std::is_same_v<T, curl_blob*>;
}

template <class T>
consteval bool receives(CURLINFO i) {
  switch (static_cast<int>(i) & CURLINFO_TYPEMASK) {
    case CURLINFO_STRING: return std::is_same_v<T, char**> || std::is_same_v<T, const char**>;
    case CURLINFO_LONG: return std::is_same_v<T, long*>;
    case CURLINFO_DOUBLE: return std::is_same_v<T, double*>;
    case CURLINFO_PTR: return std::is_pointer_v<T> && std::is_pointer_v<std::remove_pointer_t<T>>;
    case CURLINFO_SOCKET: return std::is_same_v<T, curl_socket_t*>;
    case CURLINFO_OFF_T: return std::is_same_v<T, curl_off_t*>;
    default: return false;
  }
}

// Built from the option constant at compile time, checked against the
// value's type T (deduced from the value argument alone).
template <class T>
struct Option {
  CURLoption id;
  consteval Option(CURLoption o) : id(o) {  // NOLINT(google-explicit-constructor): converts at the call
    if (!takes<T>(o)) throw "curl_easy_setopt: the value's type does not fit this option";
  }
};

template <class T>
struct Info {
  CURLINFO id;
  consteval Info(CURLINFO i) : id(i) {  // NOLINT(google-explicit-constructor): converts at the call
    if (!receives<T>(i)) throw "curl_easy_getinfo: the pointer's type does not fit this information";
  }
};

}  // namespace curltype

template <class T>
CURLcode setopt(CURL* h, std::type_identity_t<curltype::Option<T>> option, T value) {
  return CURLFN(curl_easy_setopt)(h, option.id, value);
}

template <class T>
CURLcode getinfo(CURL* h, std::type_identity_t<curltype::Info<T>> info, T out) {
  return CURLFN(curl_easy_getinfo)(h, info.id, out);
}

}  // namespace http
