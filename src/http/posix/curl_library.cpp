/*
 * Loads libcurl at run time and fills a table of function pointers from it, once per process.
 * loadCurl() runs load() on its first call and keeps the outcome, and later calls get the same
 * table or the same error.
 */
#include "http/posix/curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace ombrix::http {
namespace {

// The soname of the libcurl these headers describe.
constexpr const char* kCurlSoname = "libcurl.so.4";

// lib may be used only while error is empty: after a failed lookup it can hold pointers into a
// library that was closed again.
struct loaded {
  curlLibrary lib{};
  std::string error;
};

template <class Fn>
bool resolve(void* handle, const char* name, Fn& out, std::string& error) {
  void* sym = ::dlsym(handle, name);  // the handle's own dependencies are searched too (libssl)
  if (!sym) {
    error = std::string(kCurlSoname) + ": " + name + " not found";
    return false;
  }
  out = reinterpret_cast<Fn>(sym);
  return true;
}

loaded load() {
  loaded l;
  // RTLD_NOW binds the library's functions here, so one that cannot be bound fails the load and
  // not a later call. RTLD_LOCAL keeps its symbols from resolving references in libraries loaded
  // afterwards.
  void* h = ::dlopen(kCurlSoname, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    // dlerror() may return null, hence the fallback text.
    const char* why = ::dlerror();
    l.error = why ? why : std::string(kCurlSoname) + ": cannot be loaded";
    return l;
  }
  auto& f = l.lib;
  std::string& e = l.error;
  // The chain stops at the first name that is not found, so the error names that one.
  bool all = resolve(h, "curl_global_init", f.global_init, e) && resolve(h, "curl_easy_init", f.easy_init, e) &&
             resolve(h, "curl_easy_cleanup", f.easy_cleanup, e) && resolve(h, "curl_easy_setopt", f.easy_setopt, e) &&
             resolve(h, "curl_easy_getinfo", f.easy_getinfo, e) &&
             resolve(h, "curl_easy_strerror", f.easy_strerror, e) && resolve(h, "curl_multi_init", f.multi_init, e) &&
             resolve(h, "curl_multi_cleanup", f.multi_cleanup, e) &&
             resolve(h, "curl_multi_add_handle", f.multi_add_handle, e) &&
             resolve(h, "curl_multi_remove_handle", f.multi_remove_handle, e) &&
             resolve(h, "curl_multi_perform", f.multi_perform, e) && resolve(h, "curl_multi_poll", f.multi_poll, e) &&
             resolve(h, "curl_multi_wakeup", f.multi_wakeup, e) &&
             resolve(h, "curl_multi_info_read", f.multi_info_read, e) &&
             resolve(h, "curl_slist_append", f.slist_append, e) &&
             resolve(h, "curl_slist_free_all", f.slist_free_all, e) &&
             resolve(h, "SSL_CTX_set_default_verify_paths", f.ssl_ctx_set_default_verify_paths, e);
  if (!all) {
    ::dlclose(h);
    return l;
  }
  if (f.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) e = std::string(kCurlSoname) + ": could not initialise";
  return l;  // on success the handle stays open for the life of the process
}

}  // namespace

Result<const curlLibrary*> loadCurl() {
  static std::once_flag once;
  static loaded l;
  // Concurrent first callers wait here until load() is done. A failure is kept as well: the load
  // is not tried again until the process restarts.
  std::call_once(once, [] { l = load(); });
  if (!l.error.empty()) return fail(l.error);
  // Points into the static, so callers may keep it and must not free it.
  return &l.lib;
}

}  // namespace ombrix::http
