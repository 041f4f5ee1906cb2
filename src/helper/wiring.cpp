#include "helper/wiring.h"

#include "helper/send_to.h"
#include "helper/user_env.h"
#include "platform/process.h"

namespace ombrix::helper {

helperWiring defaultHelperWiring() {
  helperWiring w;
  w.folder = helperFolder();
  w.tasks.push_back([](Logger& log) {
    auto shell = platformUserShell();
    installSendTo(log, {platform::ownExecutablePath, userEnv("APPDATA"), *shell});
  });
  // The clipboard, links, cursor, controllers and wallpaper add their routes and the screen watcher here.
  return w;
}

}  // namespace ombrix::helper
