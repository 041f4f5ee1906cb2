// The kernel's IPv4 addresses, as rtnetlink lists them.
#pragma once

#include <cstdint>
#include <functional>

#include "base/error.h"
#include "base/ip.h"
#include "platform/posix/netlink.h"

namespace ombrix::platform::netlink {

struct ipv4Address {
  uint32_t index = 0;  // the interface's
  IPv4 ip{};           // the interface's own address (IFA_LOCAL), else IFA_ADDRESS
  uint8_t prefix = 0;
  uint32_t flags = 0;  // IFA_F_*; the full set when the kernel sends IFA_FLAGS
};

// Calls fn for each IPv4 address of every interface, in the kernel's order.
Status dumpIPv4Addresses(socket& nl, const std::function<void(const ipv4Address&)>& fn);

}  // namespace ombrix::platform::netlink
