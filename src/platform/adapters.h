// The network adapter list, as plain records. Windows: GetAdaptersAddresses; Linux: netlink/sysfs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/ip.h"

namespace ombrix::platform {

struct rawAddress {
  IPv4 ip{};
  bool preferred = false;  // duplicate-address detection finished: usable
};

struct rawAdapter {
  uint32_t index = 0;           // IPv4 interface index
  std::string name;             // friendly name
  std::string description;      // driver's adapter name (Linux: interface alias, else name)
  bool up = false;              // operational status up
  uint32_t ifType = 0;          // IANA interface type: 6 Ethernet, 71 IEEE 802.11, 24 loopback
  std::vector<uint8_t> mac;     // hardware address, may be empty
  std::vector<rawAddress> ipv4; // unicast IPv4 addresses in the system's order
};

inline constexpr uint32_t kIfTypeEthernet = 6;
inline constexpr uint32_t kIfTypeWireless = 71;
inline constexpr uint32_t kIfTypeLoopback = 24;

// Every adapter; an empty list when the system has none.
Result<std::vector<rawAdapter>> listAdapters();

// The IPv4 address an adapter's unicast socket address carries: an IPv4 address (socket address of at
// least 16 bytes), or the address inside an IPv4-mapped IPv6 one (at least 28 bytes); none otherwise.
enum class addressFamily { ipv4, ipv6, other };
std::optional<IPv4> unicastIPv4(addressFamily family, std::span<const uint8_t> socketAddress);

}  // namespace ombrix::platform
