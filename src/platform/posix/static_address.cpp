// The same contract as the Windows script, through rtnetlink: every other IPv4 address removed (a
// failed removal is ignored, as the script ignores it), the box address added when missing, and
// success only when the box address is on the interface at the end.
#include <netinet/in.h>

#include <string>
#include <vector>

#include "platform/posix/netlink.h"
#include "platform/posix/netlink_addresses.h"
#include "platform/static_address.h"

namespace ombrix::platform {
namespace {

// GCC 12 sees a copy past the end in the std::vector code inlined here; there is none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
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
#pragma GCC diagnostic pop

// The IPv4 addresses of the interface, in the kernel's order.
Result<std::vector<netlink::ipv4Address>> listAddresses(netlink::socket& nl, uint32_t index) {
  std::vector<netlink::ipv4Address> present;
  auto listed = netlink::dumpIPv4Addresses(nl, [&](const netlink::ipv4Address& a) {
    if (a.index == index) present.push_back(a);
  });
  if (!listed) return std::unexpected(listed.error());
  return present;
}

bool holds(const std::vector<netlink::ipv4Address>& list, const IPv4& ip) {
  for (const auto& a : list)
    if (a.ip == ip) return true;
  return false;
}

}  // namespace

// Netlink answers at once; a cancelled caller changes nothing.
runResult setStaticAddress(const Context& ctx, uint32_t index, const IPv4& box, int64_t prefixLen) {
  if (ctx.cancelled()) return {"", std::unexpected(ctx.err())};
  if (prefixLen < 0 || prefixLen > 32) return {"", fail("prefix length " + std::to_string(prefixLen) + " out of range")};
  auto nl = netlink::socket::open();
  if (!nl) return {"", std::unexpected(nl.error())};
  const std::string target = formatIPv4(box) + "/" + std::to_string(prefixLen) + " on interface " + std::to_string(index);

  auto present = listAddresses(*nl, index);
  if (!present) return {"", std::unexpected(present.error())};
  bool removedOthers = false;
  for (const auto& a : *present) {
    if (a.ip == box) continue;
    [[maybe_unused]] auto removed = nl->request(RTM_DELADDR, 0, addressMessage(index, a.ip, a.prefix));
    removedOthers = true;
  }
  // When the box address is a secondary one behind another address of its subnet, the kernel removes
  // it together with that primary: look again rather than trust the first list.
  bool hasBox = holds(*present, box);
  if (hasBox && removedOthers) {
    auto after = listAddresses(*nl, index);
    if (!after) return {"", std::unexpected(after.error())};
    hasBox = holds(*after, box);
  }
  if (hasBox) return {"", ok()};

  auto prefix = static_cast<uint8_t>(prefixLen);
  auto added = nl->request(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, addressMessage(index, box, prefix));
  if (!added) return {"add " + target, std::unexpected(Error::wrap("netlink", added.error()))};
  auto now = listAddresses(*nl, index);
  if (!now) return {"", std::unexpected(now.error())};
  if (!holds(*now, box)) return {"add " + target, fail("the address is not on the interface after adding it")};
  return {"", ok()};
}

}  // namespace ombrix::platform
