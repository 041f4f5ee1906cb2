// Interrupt and termination requests as a cancelled context. Linux: SIGINT and SIGTERM. Windows: the
// console control events; for close, log-off and shutdown the handler holds the process until stop(),
// so the agent can stop its listeners before the system ends it.
#pragma once

#include <memory>

#include "base/context.h"

namespace ombrix::platform {

class signalWatch {
 public:
  // Only one watch exists at a time.
  explicit signalWatch(const Context& parent);
  ~signalWatch();
  signalWatch(const signalWatch&) = delete;
  signalWatch& operator=(const signalWatch&) = delete;

  // Cancelled on the first interrupt or termination request.
  const Context& context() const { return ctx_; }
  // Restores the default handling; a held termination handler is released.
  void stop();

  struct native;

 private:
  Context ctx_;
  CancelFunc cancel_;
  std::unique_ptr<native> n_;
};

}  // namespace ombrix::platform
