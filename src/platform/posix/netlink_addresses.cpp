/*
 * Requests an RTM_GETADDR dump and turns the RTM_NEWADDR answers into ipv4Address values for the
 * callback. The attributes are all collected before the address is chosen, so their order does not
 * matter.
 */
#include "platform/posix/netlink_addresses.h"

#include <netinet/in.h>

#include <cstring>
#include <optional>
#include <span>

namespace ombrix::platform::netlink {

Status dumpIPv4Addresses(socket& nl, const std::function<void(const ipv4Address&)>& fn) {
  ifaddrmsg query{};
  query.ifa_family = AF_INET;
  auto body = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&query), sizeof query);
  return nl.dump(RTM_GETADDR, body, [&fn](const nlmsghdr& h) {
    if (h.nlmsg_type != RTM_NEWADDR) return;
    auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(&h));
    if (info->ifa_family != AF_INET) return;
    // ifa_flags is only 8 bits wide; it serves until an IFA_FLAGS attribute overwrites it with the
    // 32-bit value.
    ipv4Address a{info->ifa_index, {}, info->ifa_prefixlen, info->ifa_flags};
    std::optional<IPv4> local, address;
    forEachAttr(h, sizeof(ifaddrmsg), [&](uint16_t type, std::span<const uint8_t> d) {
      if (d.size() == 4 && (type == IFA_LOCAL || type == IFA_ADDRESS)) {
        (type == IFA_LOCAL ? local : address) = IPv4{d[0], d[1], d[2], d[3]};
      } else if (type == IFA_FLAGS && d.size() == 4) {
        std::memcpy(&a.flags, d.data(), 4);
      }
    });
    // IFA_LOCAL is the interface's own address; IFA_ADDRESS is the peer's on point-to-point links.
    auto ip = local ? local : address;
    // A message with neither attribute has no address to report, so fn is not called.
    if (!ip) return;
    a.ip = *ip;
    fn(a);
  });
}

}  // namespace ombrix::platform::netlink
