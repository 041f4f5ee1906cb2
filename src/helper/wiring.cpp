#include "helper/wiring.h"

#include "helper/clipboard_api.h"
#include "helper/desktop_wiring.h"
#include "helper/user_env.h"

namespace ombrix::helper {

helperWiring defaultHelperWiring() {
  helperWiring w;
  w.folder = helperFolder();
  // The clipboard, links, cursor, controllers and wallpaper add their routes and the screen watcher here.
  static clipboardApi clipboard(systemClipboard(), SystemClock::instance());
  w.routes.push_back([](http::Router& r) { return clipboard.addRoutes(r); });
  addDesktopServices(w);
  return w;
}

}  // namespace ombrix::helper
