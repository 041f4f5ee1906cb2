#include "helper/wiring.h"

#include "helper/user_env.h"

namespace ombrix::helper {

helperWiring defaultHelperWiring() {
  helperWiring w;
  w.folder = helperFolder();
  // The clipboard, links, cursor, controllers and wallpaper add their routes and the screen watcher here.
  return w;
}

}  // namespace ombrix::helper
