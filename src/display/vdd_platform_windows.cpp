// The driver on Windows: its folder, its settings file, and PowerShell for the device and the report.
#include "base/strings.h"
#include "display/vdd_logs.h"
#include "display/vdd_platform.h"
#include "display/vdd_scripts.h"
#include "platform/powershell.h"

namespace ombrix::display {

std::string vddFolder() { return "C:\\VirtualDisplayDriver"; }

vddPlatformOps systemVddOps() {
  vddPlatformOps ops;
  ops.platformReadVddSettings = [] { return readVddSettingsFile(vddSettingsPath()); };
  ops.platformWriteVddSettings = [](const std::string& text) { return writeVddSettingsFile(vddSettingsPath(), text); };
  ops.platformRestartVdd = [](const Context& ctx) -> Status {
    auto run = platform::powershell(ctx, kRestartVddScript);
    if (run.status) return ok();
    return fail(Error::withCause(
        "restarting the virtual display: " + run.status.error().text() + ": " + std::string(trimSpace(run.output)),
        run.status.error()));
  };
  ops.platformDescribeDisplays = [](const Context& ctx) {
    auto run = platform::powershell(ctx, kDescribeDisplaysScript);
    return textReport{std::move(run.output), std::move(run.status)};
  };
  ops.platformReadVddLogs = [] { return textReport{readVddLogTails(vddFolder()), ok()}; };
  // The driver's logging is switched through its settings file alone.
  ops.platformSetVddLogging = [](bool) { return ok(); };
  return ops;
}

}  // namespace ombrix::display
