/*
 * Extracts an IPv4 address from the raw bytes of a socket address, the same way on every system.
 */
#include "platform/adapters.h"

#include <algorithm>

namespace ombrix::platform {

// The family is a parameter because its numeric codes differ between systems; the first two bytes
// are not read.
std::optional<IPv4> unicastIPv4(addressFamily family, std::span<const uint8_t> sa) {
  // sockaddr_in: family (2), port (2), address (4), zero (8).
  // sockaddr_in6: family (2), port (2), flow info (4), address (16), scope id (4).
  switch (family) {
    case addressFamily::ipv4:
      if (sa.size() < 16) return std::nullopt;
      return IPv4{sa[4], sa[5], sa[6], sa[7]};
    case addressFamily::ipv6: {
      if (sa.size() < 28) return std::nullopt;
      auto a = sa.subspan(8, 16);
      bool mapped = std::all_of(a.begin(), a.begin() + 10, [](uint8_t b) { return b == 0; }) && a[10] == 0xff &&
                    a[11] == 0xff;
      if (!mapped) return std::nullopt;
      return IPv4{a[12], a[13], a[14], a[15]};
    }
    default:
      return std::nullopt;
  }
}

}  // namespace ombrix::platform
