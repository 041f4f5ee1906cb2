// Installing the controller driver: its own installer run silently, after its signature is checked.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "platform/process.h"

namespace ombrix::updates {

struct gamepadInstallOps {
  std::function<Status(const std::string& path)> verifySignature;
  std::function<platform::runResult(const Context&, const std::string& program, const std::vector<std::string>&)> run;
  std::function<bool()> installed;
};
gamepadInstallOps realGamepadInstallOps();

// True for the exit codes the installer reports success with (0, and 3010 or 1641 asking for a restart).
bool gamepadInstallerSucceeded(const platform::runResult& run);

Status installGamepadDriver(const Context& ctx, const std::string& installer, Logger& log,
                            const gamepadInstallOps& ops);
Status installGamepadDriver(const Context& ctx, const std::string& installer, Logger& log);

#ifndef _WIN32
// Where the stand-in installer records the installed driver (the service key's stand-in).
std::string gamepadStandInMarker();
#endif

}  // namespace ombrix::updates
