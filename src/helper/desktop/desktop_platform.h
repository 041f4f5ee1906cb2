// The desktop facilities the helper reaches through replaceable slots, set at start to the platform's own:
// Windows' functions, or on Linux a box without a cursor, monitors, controllers or a wallpaper.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "platform/xinput.h"

namespace ombrix::helper {

// One controller slot, read the same way as the agent's own readout.
using platform::xinputState;

// The wallpaper file re-applied (or found missing), and the failure when there was one.
struct wallpaperOutcome {
  std::string path;
  Status status;
};

struct desktopPlatform {
  std::function<Result<bool>()> cursorVisible;                         // platformCursorVisible
  std::function<std::string()> screenSignature;                        // platformScreenSignature
  std::function<wallpaperOutcome()> refreshWallpaper;                  // platformRefreshWallpaper
  std::function<Result<std::array<xinputState, 4>>()> xinputStates;    // platformXInputStates
  std::function<Status(const std::string& link)> openLink;             // ShellExecuteW, or xdg-open
};

// The platform's own operations.
desktopPlatform systemDesktop();

// The part of a screen signature the watcher compares: each monitor's device name, joined with ",".
std::string screenKey(const std::string& signature);

}  // namespace ombrix::helper
