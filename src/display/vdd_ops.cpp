#include "base/strings.h"
#include "display/vdd_logs.h"
#include "display/vdd_platform.h"
#include "platform/files.h"

namespace ombrix::display {

vddPlatformOps systemVddOps() {
  vddPlatformOps ops;
  ops.platformReadVddSettings = [] { return readVddSettingsFile(vddSettingsPath()); };
  ops.platformWriteVddSettings = [](const std::string& text) { return writeVddSettingsFile(vddSettingsPath(), text); };
  ops.platformRestartVdd = [](const Context& ctx) -> Status {
    auto run = runVddRestart(ctx);
    if (run.status) return ok();
    return fail(Error::withCause(
        "restarting the virtual display: " + run.status.error().text() + ": " + std::string(trimSpace(run.output)),
        run.status.error()));
  };
  ops.platformDescribeDisplays = [](const Context& ctx) {
    auto run = runVddDescribe(ctx);
    return textReport{std::move(run.output), std::move(run.status)};
  };
  ops.platformReadVddLogs = [] { return textReport{readVddLogTails(vddFolder()), ok()}; };
  // The driver, and its stand-in, take their logging switch from the settings file alone.
  ops.platformSetVddLogging = [](bool) { return ok(); };
  return ops;
}

std::string vddSettingsPath() { return platform::joinPath(vddFolder(), "vdd_settings.xml"); }

}  // namespace ombrix::display
