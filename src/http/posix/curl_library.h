// libcurl, loaded when the first HTTPS transfer starts instead of with the program: a process that
// makes none (the helper, an idle agent) never maps it nor the two dozen libraries it brings.
#pragma once

#include <curl/curl.h>

#include "base/error.h"

namespace ombrix::http {

struct curlLibrary {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_wakeup) multi_wakeup;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  // From the OpenSSL that libcurl itself uses: SSL_CTX_set_default_verify_paths.
  int (*ssl_ctx_set_default_verify_paths)(void* sslCtx);
};

// The library, loaded and initialised once for the process (it stays loaded); the loader's error
// when it is missing or lacks a function.
Result<const curlLibrary*> loadCurl();

}  // namespace ombrix::http
