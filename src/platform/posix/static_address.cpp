// The same contract as the Windows script, through rtnetlink: every other IPv4 address removed (a
// failed removal is ignored, as the script ignores it), the box address added when missing.
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/netlink.h"
#include "platform/static_address.h"

namespace ombrix::platform {
namespace {

struct ifAddress {
  IPv4 ip;
  uint8_t prefix;
};

std::vector<uint8_t> addressMessage(uint32_t index, const IPv4& ip, uint8_t prefix) {
  ifaddrmsg m{};
  m.ifa_family = AF_INET;
  m.ifa_prefixlen = prefix;
  m.ifa_index = index;
  std::vector<uint8_t> payload(reinterpret_cast<uint8_t*>(&m), reinterpret_cast<uint8_t*>(&m) + sizeof m);
  netlink::appendAttr(payload, IFA_LOCAL, ip);
  netlink::appendAttr(payload, IFA_ADDRESS, ip);
  return payload;
}

}  // namespace

// Netlink answers at once; a cancelled caller changes nothing.
runResult setStaticAddress(const Context& ctx, uint32_t index, const IPv4& box, int64_t prefixLen) {
  if (ctx.cancelled()) return {"", std::unexpected(ctx.err())};
  if (prefixLen < 0 || prefixLen > 32) return {"", fail("prefix length " + std::to_string(prefixLen) + " out of range")};
  auto nl = netlink::socket::open();
  if (!nl) return {"", std::unexpected(nl.error())};

  std::vector<ifAddress> present;
  ifaddrmsg query{};
  query.ifa_family = AF_INET;
  auto body = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&query), sizeof query);
  auto listed = nl->dump(RTM_GETADDR, body, [&](const nlmsghdr& h) {
    if (h.nlmsg_type != RTM_NEWADDR) return;
    auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(&h));
    if (info->ifa_family != AF_INET || info->ifa_index != index) return;
    std::optional<IPv4> local, address;
    netlink::forEachAttr(h, sizeof(ifaddrmsg), [&](uint16_t type, std::span<const uint8_t> d) {
      if (d.size() == 4 && (type == IFA_LOCAL || type == IFA_ADDRESS))
        (type == IFA_LOCAL ? local : address) = IPv4{d[0], d[1], d[2], d[3]};
    });
    if (auto ip = local ? local : address) present.push_back({*ip, info->ifa_prefixlen});
  });
  if (!listed) return {"", std::unexpected(listed.error())};

  bool hasBox = false;
  for (const auto& a : present) {
    if (a.ip == box) {
      hasBox = true;
      continue;
    }
    [[maybe_unused]] auto removed = nl->request(RTM_DELADDR, 0, addressMessage(index, a.ip, a.prefix));
  }
  if (hasBox) return {"", ok()};

  auto prefix = static_cast<uint8_t>(prefixLen);
  auto added = nl->request(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, addressMessage(index, box, prefix));
  if (!added) {
    return {"add " + formatIPv4(box) + "/" + std::to_string(prefixLen) + " to interface " + std::to_string(index),
            std::unexpected(Error::wrap("netlink", added.error()))};
  }
  return {"", ok()};
}

}  // namespace ombrix::platform
