// Installing the newest version of one component in the background: a forced check, the verified
// download, and the component's own way of putting it in place, reported through the update status.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "updates/release.h"

namespace ombrix::updates {

inline constexpr std::chrono::minutes kInstallTimeout{45};
inline constexpr double kDownloadWeight = 0.8;
inline constexpr double kInstallingProgress = 0.85;

struct componentInfo {
  std::string_view name;         // "agent", "host", "gamepad"
  std::string_view displayName;  // "box software", ...
  std::string_view downloadFile; // the name in the download folder
};
// The component of that exact name, or none.
const componentInfo* findComponent(std::string_view name);

// What an install uses of the updater and the system; copied into the install task.
struct installDeps {
  Logger* log = nullptr;
  std::string updateFeed;  // the configured feed; empty when there is none
  std::string downloadDir;
  std::function<latestReleases(const Context&)> forcedCheck;
  std::function<Status(const Context&, const release&, const std::string& dest, double weight)> download;
  std::function<void(const std::function<void(updateStatus&)>&)> setStatus;  // one step under the updater's lock
  std::function<void()> clearLatest;
  // Puts the downloaded file of the component in place; its error is the install's.
  std::function<Status(const Context&, const componentInfo&, const std::string& file, const std::string& version)>
      putInPlace;
  // Runs the install task in the background.
  std::function<void(std::function<void()>)> spawn;
  std::chrono::steady_clock::duration timeout = kInstallTimeout;
};

// Accepts the install (or refuses it: an unknown component, one already running) and starts its task.
Status start(const installDeps& deps, std::string_view component);
// The installed version.
Result<std::string> install(const installDeps& deps, const Context& ctx, const componentInfo& component);
// The task: install under its own time-out, then the outcome's status row.
void runInstallTask(const installDeps& deps, const componentInfo& component);

// The real operations for each component: replaceAgent, installHostUpdate, installGamepadDriver.
Status putInPlace(const Context& ctx, Logger& log, const componentInfo& component, const std::string& file,
                  const std::string& version);

}  // namespace ombrix::updates
