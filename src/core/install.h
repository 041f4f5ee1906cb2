// Registering and removing the agent's Windows service.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "platform/service.h"

namespace ombrix::core {

// What installing needs from the system; tests give fakes.
struct serviceSystem {
  std::function<Result<std::unique_ptr<platform::serviceManager>>()> connect;
  std::function<Result<std::string>()> executablePath;  // absolute
  std::function<void(std::chrono::seconds)> sleep;
  bool supported = true;
};

serviceSystem realServiceSystem();

// Registers "OmbrixAgent" for the running executable (replacing an existing registration) and starts it.
Status installService(const serviceSystem& sys);
// Stops the service and marks it for deletion.
Status uninstallService(const serviceSystem& sys);
Status installService();
Status uninstallService();

}  // namespace ombrix::core
