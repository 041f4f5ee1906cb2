// The helper command: the helper process from its start to the end of serving.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "helper/helper.h"
#include "shared/helper_options.h"

namespace ombrix::helper {

// What runHelper starts beside the API; main gives the real ones, tests their own.
struct helperWiring {
  std::string folder;                                      // helper.json and helper.log
  const Clock* clock = nullptr;                            // the system's when null
  userShellOps shell;                                      // drops and the outbox ask it
  std::vector<routeAdder> routes;                          // the other features' routes
  // Started once, each on its own thread, with a context that ends when the helper stops serving.
  std::vector<std::function<void(Logger&, const Context&)>> tasks;
  std::function<void(const Context&, int64_t, const std::function<void()>&)> watchParent;  // blocking; watchParent when null
  std::function<void()> exitNow;                           // ends the process with code 0
};

// Binds 127.0.0.1:port first (a failure returns before anything is written), then writes helper.json,
// starts the background tasks and the parent watch, logs "helper: listening on %s" and serves with
// a 10-second limit on reading a request's header and no other. Returns when serving stops (ctx
// cancelled: no error) or fails; the tasks' context, a child of ctx, is cancelled then too.
Status runHelper(const helperOptions& start, helperWiring wiring, const Context& ctx = Context::background());

}  // namespace ombrix::helper
