// The libcurl functions the program calls, each forwarding to libcurl opened
// on the first transfer (see on_demand_library.hpp). libcurl and the TLS,
// directory and compression libraries it pulls in are the largest part of
// what the program would otherwise load at start beyond the web view's own.
//
// Without libcurl every call fails the way libcurl reports a failure, so a
// transfer ends with an error instead of the program not starting.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <cstdarg>
#include <string>

#include "lib/on_demand_library.hpp"

namespace {

halvore::OnDemandLibrary& curl_library() {
  static auto* library = new halvore::OnDemandLibrary("libcurl.so.4");  // never closed
  return *library;
}

// The one value after the option of the variadic setters, passed on with
// the type libcurl reads it as.
template <class Code, class Handle, class Option, class Fn>
Code pass_option_value(Fn* fn, Handle* handle, Option option, long kind, va_list args) {
  switch (kind) {
    case CURLOPTTYPE_LONG: return fn(handle, option, va_arg(args, long));
    case CURLOPTTYPE_FUNCTIONPOINT: return fn(handle, option, va_arg(args, void (*)()));
    case CURLOPTTYPE_OFF_T: return fn(handle, option, va_arg(args, curl_off_t));
    default: return fn(handle, option, va_arg(args, void*));
  }
}

}  // namespace

#define HALVORE_CURL_FORWARD(ret, name, fallback, params, args)   \
  ret name params {                                               \
    static auto* fn = curl_library().function<ret params>(#name); \
    if (fn == nullptr) return fallback;                           \
    return fn args;                                               \
  }

#define HALVORE_CURL_FORWARD_VOID(name, params, args)              \
  void name params {                                               \
    static auto* fn = curl_library().function<void params>(#name); \
    if (fn != nullptr) fn args;                                    \
  }

extern "C" {

HALVORE_CURL_FORWARD(CURLcode, curl_global_init, CURLE_FAILED_INIT, (long flags), (flags))
HALVORE_CURL_FORWARD(CURL*, curl_easy_init, nullptr, (void), ())
HALVORE_CURL_FORWARD(CURLcode, curl_easy_perform, CURLE_FAILED_INIT, (CURL * curl), (curl))
HALVORE_CURL_FORWARD_VOID(curl_easy_cleanup, (CURL * curl), (curl))
HALVORE_CURL_FORWARD(CURLSH*, curl_share_init, nullptr, (void), ())
HALVORE_CURL_FORWARD(CURLSHcode, curl_share_cleanup, CURLSHE_INVALID, (CURLSH * share), (share))
HALVORE_CURL_FORWARD(curl_slist*, curl_slist_append, nullptr, (curl_slist * list, const char* data), (list, data))
HALVORE_CURL_FORWARD_VOID(curl_slist_free_all, (curl_slist * list), (list))
HALVORE_CURL_FORWARD_VOID(curl_free, (void* p), (p))
HALVORE_CURL_FORWARD(CURLU*, curl_url, nullptr, (void), ())
HALVORE_CURL_FORWARD_VOID(curl_url_cleanup, (CURLU * url), (url))
HALVORE_CURL_FORWARD(CURLUcode, curl_url_set, CURLUE_BAD_HANDLE,
                     (CURLU * url, CURLUPart part, const char* content, unsigned int flags),
                     (url, part, content, flags))
HALVORE_CURL_FORWARD(CURLUcode, curl_url_get, CURLUE_BAD_HANDLE,
                     (CURLU * url, CURLUPart part, char** content, unsigned int flags), (url, part, content, flags))
HALVORE_CURL_FORWARD(curl_mime*, curl_mime_init, nullptr, (CURL * easy), (easy))
HALVORE_CURL_FORWARD_VOID(curl_mime_free, (curl_mime * mime), (mime))
HALVORE_CURL_FORWARD(curl_mimepart*, curl_mime_addpart, nullptr, (curl_mime * mime), (mime))
HALVORE_CURL_FORWARD(CURLcode, curl_mime_name, CURLE_FAILED_INIT, (curl_mimepart * part, const char* name),
                     (part, name))
HALVORE_CURL_FORWARD(CURLcode, curl_mime_filename, CURLE_FAILED_INIT, (curl_mimepart * part, const char* filename),
                     (part, filename))
HALVORE_CURL_FORWARD(CURLcode, curl_mime_type, CURLE_FAILED_INIT, (curl_mimepart * part, const char* mimetype),
                     (part, mimetype))
HALVORE_CURL_FORWARD(CURLcode, curl_mime_data, CURLE_FAILED_INIT,
                     (curl_mimepart * part, const char* data, size_t datasize), (part, data, datasize))

const char* curl_easy_strerror(CURLcode code) {
  static auto* fn = curl_library().function<const char*(CURLcode)>("curl_easy_strerror");
  if (fn == nullptr) {
    static const std::string missing = curl_library().error();
    return missing.c_str();
  }
  return fn(code);
}

CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  using Fn = CURLcode(CURL*, CURLoption, ...);
  static auto* fn = curl_library().function<Fn>("curl_easy_setopt");
  if (fn == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  // Options are numbered by the type of their value; blobs are pointers.
  long kind = option < CURLOPTTYPE_OBJECTPOINT     ? CURLOPTTYPE_LONG
              : option < CURLOPTTYPE_FUNCTIONPOINT ? CURLOPTTYPE_OBJECTPOINT
              : option < CURLOPTTYPE_OFF_T         ? CURLOPTTYPE_FUNCTIONPOINT
              : option < CURLOPTTYPE_BLOB          ? CURLOPTTYPE_OFF_T
                                                   : CURLOPTTYPE_OBJECTPOINT;
  CURLcode code = pass_option_value<CURLcode>(fn, curl, option, kind, args);
  va_end(args);
  return code;
}

CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  using Fn = CURLcode(CURL*, CURLINFO, ...);
  static auto* fn = curl_library().function<Fn>("curl_easy_getinfo");
  if (fn == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  // Every piece of information is written through a pointer.
  CURLcode code = fn(curl, info, va_arg(args, void*));
  va_end(args);
  return code;
}

CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  using Fn = CURLSHcode(CURLSH*, CURLSHoption, ...);
  static auto* fn = curl_library().function<Fn>("curl_share_setopt");
  if (fn == nullptr) return CURLSHE_NOT_BUILT_IN;
  va_list args;
  va_start(args, option);
  CURLSHcode code;
  switch (option) {
    // What to share is an enumerator, passed as an int.
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE: code = fn(share, option, va_arg(args, int)); break;
    case CURLSHOPT_LOCKFUNC:
    case CURLSHOPT_UNLOCKFUNC: code = fn(share, option, va_arg(args, void (*)())); break;
    default: code = fn(share, option, va_arg(args, void*)); break;
  }
  va_end(args);
  return code;
}

}  // extern "C"
