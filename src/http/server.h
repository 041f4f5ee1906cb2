// The HTTP/1.1 server shared by the agent's API, the helper and the stand-in host.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "http/handler.h"

namespace ombrix::http {

struct serverOptions {
  std::chrono::milliseconds readHeaderTimeout{5000};  // a slow header sender is cut here
  std::chrono::milliseconds shutdownTimeout{5000};    // in-flight requests get this long at shutdown
  size_t maxConnections = 512;                        // reaching it is logged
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
