#include "helper/wiring.h"

#include <memory>

#include "helper/clipboard/clipboard_api.h"
#include "helper/desktop/desktop_wiring.h"
#include "helper/outbox/send_to.h"
#include "helper/user_env.h"
#include "platform/process.h"

namespace ombrix::helper {

helperWiring defaultHelperWiring() {
  helperWiring w;
  w.folder = helperFolder();
  w.shell = systemUserShellOps();
  w.tasks.push_back([shell = w.shell](Logger& log, const Context& ctx) {
    installSendTo(ctx, log, {platform::ownExecutablePath, userEnv("APPDATA"), shell});
  });
  // The clipboard's routes keep it for as long as the helper serves.
  auto clipboard = std::make_shared<clipboardApi>(systemClipboardOps(), SystemClock::instance());
  w.routes.push_back([clipboard](http::Router& r) { return clipboard->addRoutes(r); });
  addDesktopServices(w);
  return w;
}

}  // namespace ombrix::helper
