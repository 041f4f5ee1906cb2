// The host's control API: "/health", "/pin", "/unpair", "/log", "/video-test".
#pragma once

#include <chrono>
#include <mutex>
#include <string_view>

#include "client_store.h"
#include "host_log.h"
#include "http/handler.h"

namespace ombrix::host {

struct hostContext {
  hostLog& log;
  clientStore& clients;
  std::chrono::steady_clock::time_point started;
  std::string_view version = {};  // what "/health" reports
  // Held while a video test runs: one at a time, so callers cannot stack up frames in memory.
  std::mutex videoTest = {};
};

http::Handler controlAPI(hostContext& h);

}  // namespace ombrix::host
