// A plain HTTP/1.1 client for loopback services (the host's control API, the helper).
#pragma once

#include <cstddef>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "http/handler.h"

namespace ombrix::http {

struct clientResponse {
  int status = 0;
  Header header;
  std::string body;
};

// url: "http://127.0.0.1:47810/health". Fails on connection errors and when ctx ends (cancelling closes
// the connection), with Go's wording: `Get "url": dial tcp ...: connect: connection refused`. Any status
// is a response. The body is read up to maxBody bytes; the rest is left unread.
Result<clientResponse> request(const Context& ctx, const std::string& method, const std::string& url,
                               const std::string& body = "", const Header& headers = {},
                               size_t maxBody = 64u << 20);

}  // namespace ombrix::http
