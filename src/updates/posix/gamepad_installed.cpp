#include "platform/files.h"
#include "shared/config.h"
#include "updates/gamepad_driver.h"
#include "updates/gamepad_install.h"

namespace ombrix::updates {

// No registry and no driver here: the stand-in installer leaves this marker where the real one
// leaves the service's key.
std::string gamepadStandInMarker() { return platform::joinPath(dataDir(), "ViGEmBus.service"); }

bool gamepadDriverInstalled() { return platform::fileExists(gamepadStandInMarker()); }

}  // namespace ombrix::updates
