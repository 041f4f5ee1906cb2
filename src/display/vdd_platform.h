// The operations that touch the virtual display driver, each a replaceable member of the ops the
// composition root fills with this build's implementation, so the decisions around them run without
// Windows or the driver.
#pragma once

#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "platform/process.h"

namespace ombrix::display {

// A plain-text report and how producing it went; the text is kept even when it failed.
struct textReport {
  std::string text;
  Status status;
};

struct vddPlatformOps {
  std::function<Result<std::string>()> platformReadVddSettings;
  std::function<Status(const std::string& text)> platformWriteVddSettings;
  // Disables and re-enables the driver's device.
  std::function<Status(const Context& ctx)> platformRestartVdd;
  std::function<textReport(const Context& ctx)> platformDescribeDisplays;
  std::function<textReport()> platformReadVddLogs;
  std::function<Status(bool enabled)> platformSetVddLogging;
};

// This build's implementations.
vddPlatformOps systemVddOps();

// This build's two device commands, PowerShell on Windows and the stand-in driver program on Linux:
// the device disabled and re-enabled, and the report on the displays.
platform::runResult runVddRestart(const Context& ctx);
platform::runResult runVddDescribe(const Context& ctx);

// The driver's folder: "C:\VirtualDisplayDriver" on Windows; on Linux the stand-in driver's folder,
// "VirtualDisplayDriver" beside the agent's data directory (under ProgramData, else /var/lib).
std::string vddFolder();
// vdd_settings.xml in the driver's folder.
std::string vddSettingsPath();

// The settings file read whole, refused above this size: it comes from outside the agent.
inline constexpr size_t kMaxVddSettingsBytes = 64u << 20;
Result<std::string> readVddSettingsFile(const std::string& path);
// Written to path + ".tmp", then renamed over path in one step.
Status writeVddSettingsFile(const std::string& path, const std::string& text);

}  // namespace ombrix::display
