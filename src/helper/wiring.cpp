#include "helper/wiring.h"

#include "helper/clipboard/clipboard_api.h"
#include "helper/desktop/desktop_wiring.h"
#include "helper/outbox/send_to.h"
#include "helper/user_env.h"
#include "platform/process.h"

namespace ombrix::helper {

helperWiring defaultHelperWiring() {
  helperWiring w;
  w.folder = helperFolder();
  w.tasks.push_back([](Logger& log, const Context& ctx) {
    auto shell = platformUserShell();
    installSendTo(ctx, log, {platform::ownExecutablePath, userEnv("APPDATA"), *shell});
  });
  static clipboardApi clipboard(systemClipboard(), SystemClock::instance());
  w.routes.push_back([](http::Router& r) { return clipboard.addRoutes(r); });
  addDesktopServices(w);
  return w;
}

}  // namespace ombrix::helper
