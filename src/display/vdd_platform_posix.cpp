// The driver on Linux: the stand-in driver program "ombrix-vdd" (beside the agent's executable, else on
// the search path) plays the device; its folder stands in for C:\VirtualDisplayDriver.
#include "base/strings.h"
#include "display/vdd_logs.h"
#include "display/vdd_platform.h"
#include "platform/files.h"
#include "platform/process.h"
#include "shared/config.h"

namespace ombrix::display {

namespace {

std::string standInProgram() {
  if (auto self = platform::ownExecutablePath()) {
    std::string beside = platform::joinPath(platform::dirName(*self), "ombrix-vdd");
    if (platform::fileExists(beside)) return beside;
  }
  return "ombrix-vdd";
}

platform::runResult runStandIn(const Context& ctx, const char* command) {
  return platform::runProgram(ctx, standInProgram(), {command, "--folder", vddFolder()});
}

}  // namespace

// Beside the data directory, as C:\VirtualDisplayDriver sits beside nothing the agent owns.
std::string vddFolder() { return platform::joinPath(platform::dirName(dataDir()), "VirtualDisplayDriver"); }

vddPlatformOps systemVddOps() {
  vddPlatformOps ops;
  ops.platformReadVddSettings = [] { return readVddSettingsFile(vddSettingsPath()); };
  ops.platformWriteVddSettings = [](const std::string& text) { return writeVddSettingsFile(vddSettingsPath(), text); };
  ops.platformRestartVdd = [](const Context& ctx) -> Status {
    auto run = runStandIn(ctx, "restart");
    if (run.status) return ok();
    return fail(Error::withCause(
        "restarting the virtual display: " + run.status.error().text() + ": " + std::string(trimSpace(run.output)),
        run.status.error()));
  };
  ops.platformDescribeDisplays = [](const Context& ctx) {
    auto run = runStandIn(ctx, "describe");
    return textReport{std::move(run.output), std::move(run.status)};
  };
  ops.platformReadVddLogs = [] { return textReport{readVddLogTails(vddFolder()), ok()}; };
  // The stand-in, like the driver, takes its logging switch from the settings file.
  ops.platformSetVddLogging = [](bool) { return ok(); };
  return ops;
}

}  // namespace ombrix::display
