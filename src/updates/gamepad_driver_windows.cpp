/*
 * Answers whether the driver's service key opens for reading values; any error from the open, not
 * just a missing key, counts as not installed.
 */
#include <windows.h>

#include "platform/scoped.h"
#include "updates/gamepad_driver.h"

namespace ombrix::updates {

bool gamepadDriverInstalled() {
  platform::scopedRegistryKey key;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\ViGEmBus", 0, KEY_QUERY_VALUE,
                       key.receive()) == ERROR_SUCCESS;
}

}  // namespace ombrix::updates
