// Giving an interface the box's static IPv4 address and no other.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/ip.h"
#include "platform/process.h"

namespace ombrix::platform {

// The PowerShell script that does it on Windows: DHCP off, every other IPv4 address removed, the box
// address added with the prefix when missing (an existing one stays), the network marked private.
std::string staticAddressScript(uint32_t index, const IPv4& box, int64_t prefixLen);

// Windows runs the script; Linux does the same through netlink. The output is the tool's text
// (PowerShell's output and errors), the status the run's error. Cancelling ctx ends the run.
runResult setStaticAddress(const Context& ctx, uint32_t index, const IPv4& box, int64_t prefixLen);

}  // namespace ombrix::platform
