// Display mode control: the start-up fix of the driver's settings with the HDR fallback, the size
// endpoint, and the driver's logging, log and display report endpoints.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "display/vdd_platform.h"
#include "display/vdd_settings.h"
#include "http/handler.h"

namespace ombrix::display {

// The display subsystem's own state, one per agent.
struct displayState {
  std::mutex edits;  // every read-edit-write of the settings file and the reload after it
};

// What the decisions use of the agent; tests give fakes.
struct displayDeps {
  Logger& log;
  const Clock& clock;
  std::mutex& display;     // every read-edit-write of the settings file and the reload after it
  std::string markerPath;  // the HDR marker
  vddPlatformOps ops;
};

inline constexpr size_t kMaxRequestedSizes = 20;
inline constexpr int64_t kMinSide = 640;
inline constexpr int64_t kMaxSide = 7680;

struct displayModeRequest {
  int64_t width = 0;
  int64_t height = 0;
  std::vector<vddSize> sizes;
};
// The body of POST /v1/display/mode; any failure stands for "invalid JSON".
Result<displayModeRequest> decodeDisplayModeRequest(std::string_view body);

// "vdd-hdr-failed" in the data directory: HDR was tried and the monitor did not come back.
std::string hdrMarkerPath();
bool vddHDRFailed(const std::string& markerPath);
// Writes the time in RFC 3339 form; errors are ignored.
void markVddHDRFailed(const std::string& markerPath, TimePoint now);

void fixVddSettings(const displayDeps& d, const Context& ctx);
void handleDisplayMode(const displayDeps& d, http::ResponseWriter& w, http::Request& r);
void handleVddLogging(const displayDeps& d, http::ResponseWriter& w, http::Request& r);
void handleVddLog(const displayDeps& d, http::ResponseWriter& w, http::Request& r);
void handleDebugDisplays(const displayDeps& d, http::ResponseWriter& w, http::Request& r);

}  // namespace ombrix::display
