/*
 * Keeps one set of driver operations for the whole process, built on first use.
 */
#include "display/vdd_logs.h"
#include "display/vdd_platform.h"
#include "platform/files.h"

namespace ombrix::display {

vddPlatformOps& vddSlots() {
  static vddPlatformOps ops = systemVddOps();
  return ops;
}

std::string vddSettingsPath() { return platform::joinPath(vddFolder(), "vdd_settings.xml"); }

}  // namespace ombrix::display
