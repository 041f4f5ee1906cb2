// A reverse proxy that streams both ways: the request body goes upstream as it arrives, the reply
// comes back flushed after every read. Hop-by-hop headers are dropped; no forwarding headers are
// added (incoming X-Forwarded-* and Forwarded are dropped too).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "http/handler.h"

namespace ombrix::http {

// The outgoing request, prefilled from the incoming one; rewrite sets at least hostPort.
struct proxyRequest {
  std::string hostPort;  // "127.0.0.1:50123"
  std::string method;
  std::string path;      // decoded; escaped again on the request line
  std::string rawQuery;
  Header header;         // end-to-end headers, the incoming "Host" included (hostPort when there was none)
};

struct reverseProxyOptions {
  std::function<void(const Request& in, proxyRequest& out)> rewrite;
  // The reply when the upstream cannot be reached or fails before its reply header (default: bare 502).
  std::function<void(ResponseWriter& w, Request& r, const Error& err)> errorHandler;
  size_t maxIdlePerHost = 2;  // idle upstream connections kept for reuse
};

class ReverseProxy {
 public:
  explicit ReverseProxy(reverseProxyOptions options);
  ~ReverseProxy();
  // The proxy as a handler; it keeps the proxy (and its idle connections) alive.
  Handler handler();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Drops the hop-by-hop fields, including those named in "Connection".
void removeHopByHopHeaders(Header& h);

}  // namespace ombrix::http
