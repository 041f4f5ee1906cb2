// The Box API listener: bound to the box address only, stopped with its context.
#include "api/serve.h"

#include <chrono>

#include "api/guard.h"
#include "http/server.h"

namespace ombrix::api {

Status serveAPI(const Context& ctx, const Config& cfg, Logger& log, http::Handler routes) {
  std::string addr = cfg.BoxIP + ":" + std::to_string(cfg.APIPort);
  if (cfg.APIPort < 0 || cfg.APIPort > 65535) return fail("listen tcp " + addr + ": invalid port");
  http::serverOptions o;
  o.readHeaderTimeout = std::chrono::seconds(5);
  o.shutdownTimeout = std::chrono::seconds(2);
  o.log = &log;
  o.logPrefix = "api: ";
  // The Mac is served even when callers from elsewhere fill every slot; they get only a 403 anyway.
  o.alwaysServe = [&cfg](const std::string& remote) { return callerOnLink(cfg, remote); };
  // And so they are answered from their address alone: none of their header fields is read.
  o.answerByAddress = [&cfg](const std::string& remote) { return answerOffLink(cfg, remote); };
  http::Server srv(std::move(routes), o);
  auto port = srv.listen(cfg.BoxIP, static_cast<uint16_t>(cfg.APIPort));
  if (!port) return fail(port.error());
  log.Printf("api: listening on {}", addr);
  return srv.serve(ctx);
}

}  // namespace ombrix::api
