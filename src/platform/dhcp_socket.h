// The DHCP server's UDP socket on port 67 of the cable's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/error.h"
#include "base/ip.h"

namespace ombrix::platform {

struct datagramInfo {
  size_t size = 0;
  int64_t ifIndex = -1;  // arrival interface, -1 when the system did not say
  // The datagram was larger than the buffer and its bytes are cut: a message to drop, not a
  // failure of the socket (any peer on the cable can send one).
  bool truncated = false;
};

// The server's socket. Close may be called from another thread while ReadFrom blocks: it ends the
// read with an error. Close is safe to call more than once.
class dhcpConn {
 public:
  virtual ~dhcpConn() = default;
  virtual void Close() = 0;
  virtual Result<datagramInfo> ReadFrom(std::span<uint8_t> buffer) = 0;
  virtual Status WriteTo(std::span<const uint8_t> data, const IPv4& address, uint16_t port) = 0;
};

// UDP port 67 for the box address on the interface with this index, broadcasts allowed, arrival
// interface reported with every datagram.
Result<std::unique_ptr<dhcpConn>> openDHCPSocket(const IPv4& box, uint32_t index);

// The interface index of the first IP_PKTINFO control message in Windows' control-data layout
// (an 8-byte length, 4-byte level and type, data at offset 16, each message aligned to 8 bytes);
// -1 when there is none.
int64_t pktinfoIndex(std::span<const uint8_t> control);

}  // namespace ombrix::platform
