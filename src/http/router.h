// Method-and-path routing as the Box API needs it: "GET /v1/info", "POST /v1/power/{action}",
// "/v1/user/" (any method, whole subtree).
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "http/handler.h"

namespace ombrix::http {

class Router {
 public:
  Router();
  ~Router();
  // "[METHOD ]/path": "{name}" is one segment, "{name...}" the rest, "{$}" the end, a final "/" the
  // subtree. Fails on a malformed pattern or one already registered.
  Status handle(const std::string& pattern, Handler handler);
  // The router as one handler: 404 "404 page not found", 405 with "Allow", HEAD for GET, cleaning redirects.
  Handler handler();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace ombrix::http
