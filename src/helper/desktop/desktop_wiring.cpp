#include "helper/desktop/desktop_wiring.h"

#include <atomic>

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

}  // namespace

void addDesktopServices(helperWiring& w) {
  static logRelay relay;
  static desktopFeatures desktop(systemDesktop(), relay, SystemClock::instance());
  w.routes.push_back([](http::Router& r) { return desktop.addRoutes(r); });
  w.tasks.push_back([](Logger& log, const Context& ctx) {
    relay.attach(log);
    desktop.watchScreens(ctx);
  });
}

}  // namespace ombrix::helper
