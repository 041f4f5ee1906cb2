// One request and its reply on a connection, on the thread that runs the handler.
// Only src/http/*.cpp include this.
#pragma once

#include <string>

#include "base/context.h"
#include "http/connection.h"

namespace ombrix::http::detail {

enum class exchangeEnd {
  keep,    // the connection can carry the next request
  linger,  // the reply is complete: end our side, then close once the client is done sending
  close,   // close now
};

// The parser holds a complete request header; runs the handler and completes the reply.
exchangeEnd serveExchange(conn& c, const Context& connCtx);

// The plain replies the server sends itself before closing, like "400 Bad Request"; the body is
// the status text unless given.
void replyAndClose(conn& c, const std::string& publicErr, const std::string& body = {});

}  // namespace ombrix::http::detail
