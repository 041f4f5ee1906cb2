// Linux has no registry and no ViGEmBus: the stand-in installer creates a marker file in the data
// directory where the service key would appear, and this reads it the way the box reads the key.
#include <filesystem>

#include "platform/path.h"
#include "shared/config.h"
#include "updates/gamepad_driver.h"

namespace ombrix::updates {

bool gamepadDriverInstalled() {
  std::error_code ec;
  return std::filesystem::is_regular_file(platform::toPath(dataDir()) / "ViGEmBus.installed", ec);
}

}  // namespace ombrix::updates
