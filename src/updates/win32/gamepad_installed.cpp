#include "platform/registry.h"
#include "updates/gamepad_driver.h"

namespace ombrix::updates {

bool gamepadDriverInstalled() {
  return platform::registryKeyReadable("SYSTEM\\CurrentControlSet\\Services\\ViGEmBus");
}

}  // namespace ombrix::updates
