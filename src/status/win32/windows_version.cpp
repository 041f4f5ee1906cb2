// The Windows version from the registry.
#include "platform/registry.h"
#include "status/windows_version.h"

namespace ombrix::status {

std::string windowsVersion() {
  const std::string key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  if (!platform::registryKeyReadable(key)) return windowsVersionText(std::nullopt);
  auto value = [&key](const char* name) { return platform::registryString(key, name).value_or(""); };
  return windowsVersionText(windowsVersionValues{value("ProductName"), value("DisplayVersion"), value("CurrentBuildNumber")});
}

}  // namespace ombrix::status
