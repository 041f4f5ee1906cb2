#include "link/dhcp.h"

#include <fmt/format.h>

namespace ombrix::link {
namespace {

constexpr size_t kHeaderSize = 236;
constexpr size_t kMinimumReply = 300;  // the BOOTP minimum
constexpr uint8_t kMagic[4] = {99, 130, 83, 99};
constexpr uint8_t kPad = 0;
constexpr uint8_t kEnd = 255;

constexpr uint8_t kOptSubnetMask = 1;
constexpr uint8_t kOptRequestedIP = 50;
constexpr uint8_t kOptLeaseTime = 51;
constexpr uint8_t kOptMessageType = 53;
constexpr uint8_t kOptServerID = 54;
constexpr uint8_t kOptRenewalTime = 58;
constexpr uint8_t kOptRebindingTime = 59;

// The caller guarantees off + 4 bytes; the 240-byte check in parseDHCP covers this for the header
// offsets.
IPv4 ipAt(std::span<const uint8_t> b, size_t off) { return {b[off], b[off + 1], b[off + 2], b[off + 3]}; }

void putIP(std::vector<uint8_t>& out, size_t off, const IPv4& ip) {
  for (size_t i = 0; i < 4; ++i) out[off + i] = ip[i];
}

// Network byte order: 3600 (0x0E10) becomes 00 00 0E 10.
std::vector<uint8_t> be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

std::vector<uint8_t> ipBytes(const IPv4& ip) { return {ip.begin(), ip.end()}; }

// A missing option 53 and one of the wrong length look the same to the caller: no type, so decide
// drops the packet.
std::optional<uint8_t> messageType(const dhcpPacket& p) {
  auto it = p.Options.find(kOptMessageType);
  if (it == p.Options.end() || it->second.size() != 1) return std::nullopt;
  return it->second[0];
}

std::optional<IPv4> fourByteOption(const dhcpPacket& p, uint8_t code) {
  auto it = p.Options.find(code);
  if (it == p.Options.end() || it->second.size() != 4) return std::nullopt;
  return IPv4{it->second[0], it->second[1], it->second[2], it->second[3]};
}

std::string hardwareAddress(const dhcpPacket& p) {
  std::string out;
  // HLen comes from the packet and can be as high as 255, so the array size has to bound the loop
  // too.
  for (size_t i = 0; i < p.HLen && i < p.CHAddr.size(); ++i) {
    if (i > 0) out += ':';
    out += fmt::format("{:02x}", p.CHAddr[i]);
  }
  return out;
}

constexpr IPv4 kZero{};

}  // namespace

Result<dhcpPacket> parseDHCP(std::span<const uint8_t> b) {
  if (b.size() < 240) return fail("packet too short");
  if (b[236] != kMagic[0] || b[237] != kMagic[1] || b[238] != kMagic[2] || b[239] != kMagic[3])
    return fail("missing DHCP magic cookie");
  dhcpPacket p;
  p.Op = b[0];
  p.HType = b[1];
  p.HLen = b[2];
  p.Hops = b[3];
  p.XID = uint32_t{b[4]} << 24 | uint32_t{b[5]} << 16 | uint32_t{b[6]} << 8 | b[7];
  p.Secs = static_cast<uint16_t>(b[8] << 8 | b[9]);
  p.Flags = static_cast<uint16_t>(b[10] << 8 | b[11]);
  p.CIAddr = ipAt(b, 12);
  p.YIAddr = ipAt(b, 16);
  p.SIAddr = ipAt(b, 20);
  p.GIAddr = ipAt(b, 24);
  std::copy(b.begin() + 28, b.begin() + 44, p.CHAddr.begin());

  size_t i = 240;
  while (i < b.size()) {
    uint8_t code = b[i];
    if (code == kPad) {
      ++i;
      continue;
    }
    if (code == kEnd) break;
    if (i + 1 >= b.size()) return fail("truncated option");
    size_t len = b[i + 1];
    size_t start = i + 2;
    if (len > b.size() - start) return fail("truncated option data");
    p.Options[code].assign(b.begin() + start, b.begin() + start + len);
    i = start + len;
  }
  return p;
}

// GCC 12 sees a copy past the end in the std::vector code inlined here; there is none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
std::vector<uint8_t> buildReply(const dhcpPacket& req, uint8_t messageType, std::optional<IPv4> yiaddr,
                                const std::vector<dhcpOption>& options) {
  std::vector<uint8_t> out(kHeaderSize, 0);
  out[0] = 2;
  out[1] = req.HType;
  out[2] = req.HLen;
  out[4] = static_cast<uint8_t>(req.XID >> 24);
  out[5] = static_cast<uint8_t>(req.XID >> 16);
  out[6] = static_cast<uint8_t>(req.XID >> 8);
  out[7] = static_cast<uint8_t>(req.XID);
  out[10] = static_cast<uint8_t>(req.Flags >> 8);
  out[11] = static_cast<uint8_t>(req.Flags);
  auto reqType = req.Options.find(kOptMessageType);
  bool answersInform = messageType == kDHCPAck && reqType != req.Options.end() && reqType->second.size() == 1 &&
                       reqType->second[0] == kDHCPInform;
  if (answersInform) putIP(out, 12, req.CIAddr);
  if (yiaddr) putIP(out, 16, *yiaddr);
  putIP(out, 24, req.GIAddr);
  std::copy(req.CHAddr.begin(), req.CHAddr.end(), out.begin() + 28);

  out.insert(out.end(), std::begin(kMagic), std::end(kMagic));
  out.insert(out.end(), {kOptMessageType, 1, messageType});
  for (const auto& o : options) {
    size_t len = o.data.size() > 255 ? 255 : o.data.size();
    out.push_back(o.code);
    out.push_back(static_cast<uint8_t>(len));
    out.insert(out.end(), o.data.begin(), o.data.begin() + static_cast<ptrdiff_t>(len));
  }
  out.push_back(kEnd);
  if (out.size() < kMinimumReply) out.resize(kMinimumReply, 0);
  return out;
}
#pragma GCC diagnostic pop

std::optional<dhcpDecision> dhcpLogic::decide(const dhcpPacket& p) const {
  // Only requests (1) from Ethernet hardware (1) with 6-byte addresses are answered.
  if (p.Op != 1 || p.HType != 1 || p.HLen != 6) return std::nullopt;

  const std::vector<dhcpOption> standard = {
      {kOptServerID, ipBytes(boxAddr)},
      {kOptLeaseTime, be32(leaseSeconds)},
      {kOptRenewalTime, be32(leaseSeconds / 2)},
      {kOptRebindingTime, be32(leaseSeconds / 8 * 7)},
      {kOptSubnetMask, ipBytes(netmask)},
  };
  auto type = messageType(p);
  if (!type) return std::nullopt;

  switch (*type) {
    case kDHCPDiscover:
      return dhcpDecision{buildReply(p, kDHCPOffer, clientAddr, standard), std::nullopt,
                          fmt::format("OFFER {} to {}", formatIPv4(clientAddr), hardwareAddress(p))};

    case kDHCPRequest: {
      // A different server id means the client took another server's offer, so silence is right; a
      // NAK would disturb that exchange. Without a usable server id the request is judged by its
      // address.
      if (auto server = fourByteOption(p, kOptServerID); server && *server != boxAddr) return std::nullopt;
      std::optional<IPv4> requested = fourByteOption(p, kOptRequestedIP);
      bool renewing = false;
      // Option 50 wins over the client address field. With only the latter set, the client already
      // uses the address and can be reached there by unicast.
      if (!requested && p.CIAddr != kZero) {
        requested = p.CIAddr;
        renewing = true;
      }
      if (!requested) return std::nullopt;
      if (*requested == clientAddr) {
        return dhcpDecision{buildReply(p, kDHCPAck, clientAddr, standard),
                            renewing ? std::optional<IPv4>(p.CIAddr) : std::nullopt,
                            fmt::format("ACK {} to {}", formatIPv4(clientAddr), hardwareAddress(p))};
      }
      // Goes to the broadcast address, since the client may not hold an address that is valid on
      // this network.
      return dhcpDecision{buildReply(p, kDHCPNak, kZero, {{kOptServerID, ipBytes(boxAddr)}}), std::nullopt,
                          fmt::format("NAK {} (asked for {})", hardwareAddress(p), formatIPv4(*requested))};
    }

    case kDHCPDecline:
    case kDHCPRelease:
      return dhcpDecision{std::nullopt, std::nullopt,
                          fmt::format("client {} sent release/decline", hardwareAddress(p))};

    // The client has its own address and wants only settings, so the reply assigns none and
    // carries no lease times.
    case kDHCPInform:
      if (p.CIAddr == kZero) return std::nullopt;
      return dhcpDecision{
          buildReply(p, kDHCPAck, kZero, {{kOptServerID, ipBytes(boxAddr)}, {kOptSubnetMask, ipBytes(netmask)}}),
          p.CIAddr, fmt::format("ACK (inform) {}", formatIPv4(p.CIAddr))};

    default:
      return std::nullopt;
  }
}

}  // namespace ombrix::link
