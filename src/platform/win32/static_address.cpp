#include "platform/static_address.h"

#include "platform/powershell.h"

namespace ombrix::platform {

// No time limit: the tick waits for PowerShell, until the agent stops.
runResult setStaticAddress(const Context& ctx, uint32_t index, const IPv4& box, int64_t prefixLen) {
  return powershell(ctx, staticAddressScript(index, box, prefixLen));
}

}  // namespace ombrix::platform
