// One client connection to an HTTP/1.1 server, used by request() and by the reverse proxy.
// Only src/http/*.cpp include this.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "http/handler.h"

namespace ombrix::http::detail {

struct responseHead {
  int status = 0;
  Header header;
  int64_t contentLength = -1;  // -1 when unknown
};

class upstream {
 public:
  ~upstream();
  upstream(const upstream&) = delete;
  upstream& operator=(const upstream&) = delete;

  // Connects to "host:port"; fails with Go's wording ("dial tcp 127.0.0.1:1: connect: connection refused").
  static Result<std::unique_ptr<upstream>> dial(const Context& ctx, const std::string& hostPort);

  // While bound, cancelling ctx closes the connection and fails the blocked call with ctx's error.
  void bind(const Context& ctx);
  // False when the bound context was cancelled: its close may still be on its way, so the
  // connection is not to be used again.
  [[nodiscard]] bool unbind();

  // The request line and header, then the body (chunked when contentLength is -1).
  Status writeHead(std::string_view method, std::string_view target, const Header& h, int64_t contentLength);
  Status writeBody(std::string_view data);
  // Linux: n body bytes waiting in the pipe, moved into the socket as they are (a body with a length).
  Status writeBodyFromPipe(int pipeRead, size_t n);
  Status endBody();
  // The final response header (1xx replies are skipped). HEAD replies have no body.
  Result<responseHead> readHead(bool headRequest);
  // 0 at the end of the body.
  Result<size_t> readBody(char* buf, size_t n);
  // True when the last exchange ended cleanly and the server keeps the connection open.
  bool reusable() const;
  // True once any byte of a response arrived.
  bool gotResponseBytes() const;
  // True when a write stopped because the server had answered (or closed) first.
  bool repliedFirst() const;

 private:
  upstream();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "Post" for POST: the operation word of client errors ("Post \"url\": cause").
std::string methodOp(std::string_view method);

}  // namespace ombrix::http::detail
