// The driver on Linux: the stand-in driver program "ombrix-vdd" (beside the agent's executable, else on
// the search path) plays the device; its folder stands in for C:\VirtualDisplayDriver.
#include "display/vdd_platform.h"
#include "platform/files.h"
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

platform::runResult runVddRestart(const Context& ctx) { return runStandIn(ctx, "restart"); }
platform::runResult runVddDescribe(const Context& ctx) { return runStandIn(ctx, "describe"); }

}  // namespace ombrix::display
