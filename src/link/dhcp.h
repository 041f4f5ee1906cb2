// The DHCP server of the cable: messages, the decision for each request, and the serve loop.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/ip.h"
#include "base/logger.h"
#include "shared/config.h"
#include "platform/dhcp_socket.h"

namespace ombrix::link {

// Values of option 53.
inline constexpr uint8_t kDHCPDiscover = 1;
inline constexpr uint8_t kDHCPOffer = 2;
inline constexpr uint8_t kDHCPRequest = 3;
inline constexpr uint8_t kDHCPDecline = 4;
inline constexpr uint8_t kDHCPAck = 5;
inline constexpr uint8_t kDHCPNak = 6;
inline constexpr uint8_t kDHCPRelease = 7;
inline constexpr uint8_t kDHCPInform = 8;

struct dhcpPacket {
  uint8_t Op = 0;
  uint8_t HType = 0;
  uint8_t HLen = 0;
  uint8_t Hops = 0;
  uint32_t XID = 0;
  uint16_t Secs = 0;
  uint16_t Flags = 0;
  IPv4 CIAddr{};
  IPv4 YIAddr{};
  IPv4 SIAddr{};
  IPv4 GIAddr{};
  std::array<uint8_t, 16> CHAddr{};
  std::map<uint8_t, std::vector<uint8_t>> Options;
};

struct dhcpOption {
  uint8_t code = 0;
  std::vector<uint8_t> data;  // at most 255 bytes
};

// Checks the format only: length, magic cookie and the option encoding.
Result<dhcpPacket> parseDHCP(std::span<const uint8_t> data);
// The reply's bytes: option 53 first, then the options in the order given, the end option, padding
// to the 300-byte BOOTP minimum.
std::vector<uint8_t> buildReply(const dhcpPacket& request, uint8_t messageType, std::optional<IPv4> yiaddr,
                                const std::vector<dhcpOption>& options);

struct dhcpDecision {
  std::optional<std::vector<uint8_t>> reply;  // none: nothing is sent
  std::optional<IPv4> unicast;                // none: the limited broadcast address
  std::string note;                           // for the log, may be empty
};

// The fixed parameters of one server run.
struct dhcpLogic {
  IPv4 boxAddr{};
  IPv4 clientAddr{};
  IPv4 netmask{};
  uint32_t leaseSeconds = 0;

  static dhcpLogic fromConfig(const Config& cfg);
  // Pure: reads only the parameters and the packet. None when the packet gets no answer and no note.
  std::optional<dhcpDecision> decide(const dhcpPacket& packet) const;
};

using platform::dhcpConn;
using dhcpListenFunc = std::function<Result<std::unique_ptr<dhcpConn>>(std::string_view boxAddress, uint32_t index)>;

// A socket on UDP port 67 for the box address, on the interface with the given index.
Result<std::unique_ptr<dhcpConn>> listenDHCP(std::string_view boxAddress, uint32_t index);

// Serves until the context is cancelled (no error) or the socket fails (the error).
Status serveDHCP(const Context& ctx, uint32_t index, Logger& log, const Config& cfg);
// The same over the socket that listen opens.
Status serveDHCP(const Context& ctx, uint32_t index, Logger& log, const Config& cfg, const dhcpListenFunc& listen);

}  // namespace ombrix::link
