// Links, cursor, controllers and wallpaper: the helper's small desktop services, and the screen watcher that
// re-applies the wallpaper when the set of monitors changes.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/logger.h"
#include "helper/desktop/desktop_platform.h"
#include "http/handler.h"
#include "http/router.h"

namespace ombrix::helper {

inline constexpr size_t kWallpaperHistory = 20;
inline constexpr size_t kMaxOpenURLBodyBytes = 64u << 10;
inline constexpr milliseconds kScreenPoll{500};
inline constexpr milliseconds kScreenSettle{1500};

struct wallpaperRefresh {
  TimePoint at;
  std::string reason;
  std::string path;
  std::string screens;
  std::string error;
};

class desktopFeatures {
 public:
  desktopFeatures(desktopPlatform platform, Logger& log, const Clock& clock)
      : platform_(std::move(platform)), log_(log), clock_(clock) {}

  void handleOpenURL(http::ResponseWriter& w, http::Request& r);
  void handleCursor(http::ResponseWriter& w, http::Request& r);
  void handleXInput(http::ResponseWriter& w, http::Request& r);
  void handleWallpaperRefresh(http::ResponseWriter& w, http::Request& r);
  void handleWallpaperStatus(http::ResponseWriter& w, http::Request& r);
  // "POST /open-url", "GET /cursor", "GET /xinput", "POST /wallpaper/refresh", "GET /wallpaper".
  Status addRoutes(http::Router& router);

  // One refresh, logged and kept in the history.
  wallpaperRefresh wallpaper(const std::string& reason);
  std::vector<wallpaperRefresh> history();

  // Until ctx ends: every 500 ms the monitors' names; 1.5 s after the last change, one refresh.
  void watchScreens(const Context& ctx);

 private:
  desktopPlatform platform_;
  Logger& log_;
  const Clock& clock_;
  std::mutex wallMu_;
  std::vector<wallpaperRefresh> wallHistory_;
};

}  // namespace ombrix::helper
