// The HTTP/1.1 server shared by the agent's API, the helper and the stand-in host.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "http/handler.h"

namespace ombrix::http {

// A reply decided from the caller's address alone: the status line's text after "HTTP/1.1 " and the
// body with its type.
struct addressReply {
  std::string status;  // "403 Forbidden"
  std::string contentType;
  std::string body;
};

struct serverOptions {
  std::chrono::milliseconds readHeaderTimeout{5000};  // a slow header sender is cut here
  std::chrono::milliseconds shutdownTimeout{5000};    // in-flight requests get this long at shutdown
  size_t maxConnections = 512;                        // reaching it is logged
  // A spell at the cap is logged once as it begins, and once more with the number of connections
  // turned away (or made to wait) when it ends: when nobody has been for this long.
  std::chrono::milliseconds capQuietPeriod{10000};
  // A keep-alive connection without a request for this long is closed (0: never). A minute is far
  // longer than the pauses of a client that polls every few seconds, so its connection stays warm,
  // and short enough that connections of peers that vanished without a word (a cable pulled) come
  // back within a minute; nginx keeps 75 s. At the connection cap idle ones give way sooner.
  std::chrono::milliseconds idleTimeout{60000};
  // Callers always served, even at the cap (the cable's network for the Box API); given "ip:port".
  // When set, at the cap a new connection of such a caller takes the slot of one from elsewhere, else
  // it is let in beyond the cap without closing anyone (up to a bound taken from the descriptors the
  // process may hold; there the oldest idle connection gives way), and other callers are turned
  // away; when not set, every caller waits for a slot.
  std::function<bool(const std::string& remoteAddr)> alwaysServe;
  // Callers answered from their address alone (for the Box API, those off the cable's network): of
  // their requests only the request line is read, never a header field; the reply is the one given
  // and the connection closes.
  std::function<std::optional<addressReply>(const std::string& remoteAddr)> answerByAddress;
  // The memory that the headers of all requests in flight may take together, as buffers and parsed
  // fields; a request that would go beyond it is answered 503 and its connection closed.
  size_t headerMemoryBudget = 64u << 20;
  Logger* log = nullptr;                              // may be null
  std::string logPrefix = "api: ";
};

class Server {
 public:
  Server(Handler handler, serverOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds ip:port (port 0 picks one); returns the bound port.
  Result<uint16_t> listen(const std::string& ip, uint16_t port);
  // Serves until ctx is cancelled (then shuts down gracefully and returns no error) or the
  // listener fails (returns the error).
  Status serve(const Context& ctx);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ombrix::http
