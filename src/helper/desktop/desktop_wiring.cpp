#include "helper/desktop/desktop_wiring.h"

#include <atomic>
#include <memory>

#include "helper/desktop/desktop.h"

namespace ombrix::helper {

namespace {

// The helper's log reaches its tasks only once it is open; until then the desktop's lines go nowhere.
class logRelay final : public Logger {
 public:
  void attach(Logger& log) { target_.store(&log); }
  void writeLine(std::string_view message) override {
    if (Logger* t = target_.load()) t->writeLine(message);
  }

 private:
  std::atomic<Logger*> target_{nullptr};
};

// The routes and the watcher keep what they use for as long as the helper runs.
struct desktopServices {
  logRelay relay;
  desktopFeatures features{systemDesktop(), relay, SystemClock::instance()};
};

}  // namespace

void addDesktopServices(helperWiring& w) {
  auto desktop = std::make_shared<desktopServices>();
  w.routes.push_back([desktop](http::Router& r) { return desktop->features.addRoutes(r); });
  w.tasks.push_back([desktop](Logger& log, const Context& ctx) {
    desktop->relay.attach(log);
    desktop->features.watchScreens(ctx);
  });
}

}  // namespace ombrix::helper
