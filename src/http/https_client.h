// An HTTPS client for the outside world (the update feed, GitHub, release downloads): the server's
// certificate and host name are checked against the system's trust store. One seam, two backends:
// WinHTTP on Windows, libcurl on Linux.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "http/handler.h"

namespace ombrix::http {

// What is known when the reply's header has arrived, before any of its body.
struct httpsResponseHead {
  int status = 0;
  std::optional<uint64_t> contentLength;  // set only when the server announced it
  Header header;
};

// The caller's side of one transfer. onHead runs once, before the first body chunk; onBody runs for
// each chunk as it arrives (its size is the backend's, at most a few hundred KiB). An error returned
// by either ends the transfer at once and is what `get` returns. Both run on the calling thread.
struct httpsSink {
  std::function<Status(const httpsResponseHead&)> onHead;
  std::function<Status(std::string_view chunk)> onBody;
};

struct httpsClientOps {
  // GETs url ("https://..."; plain "http://" is accepted for callers that verify the body themselves)
  // with the given request header fields. Redirects are followed (at most 10), only to https addresses.
  // Cancelling ctx, or its deadline, ends the transfer at once with ctx.err(); the client's overall limit
  // per request ends it with kDeadlineExceeded. Transport failures read like
  // `Get "https://x/y": <cause>`. Any status is a reply: the caller decides in onHead.
  std::function<Status(const Context& ctx, const std::string& url, const Header& requestHeader,
                       const httpsSink& sink)>
      get;
};

inline constexpr std::chrono::minutes kHttpsOverallLimit{30};

// The platform's client; `overallLimit` bounds each request from its start to its last byte.
httpsClientOps systemHttpsClientOps(SteadyClock::duration overallLimit = kHttpsOverallLimit);

}  // namespace ombrix::http
