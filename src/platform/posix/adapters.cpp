// Adapters from rtnetlink. The description is the interface alias (ifalias), else its name; "up" is
// the operational state; a tentative address is still in its duplicate-address test and not ready.
#include <linux/if_arp.h>
#include <sys/stat.h>

#include <map>

#include "platform/adapters.h"
#include "platform/posix/netlink.h"
#include "platform/posix/netlink_addresses.h"

namespace ombrix::platform {
namespace {

// The kernel sends names with their closing NUL, so the text is cut at the first one; a payload
// without a NUL is kept whole.
std::string text(std::span<const uint8_t> d) {
  std::string s(d.begin(), d.end());
  if (auto nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
  return s;
}

// The order matters: Wi-Fi interfaces report ARPHRD_ETHER too, so the wireless folder in sysfs is
// tested before the Ethernet type.
uint32_t ifTypeOf(unsigned short arphrd, const std::string& name) {
  if (arphrd == ARPHRD_LOOPBACK) return kIfTypeLoopback;
  struct stat st;
  if (!name.empty() && ::stat(("/sys/class/net/" + name + "/wireless").c_str(), &st) == 0) return kIfTypeWireless;
  if (arphrd == ARPHRD_ETHER) return kIfTypeEthernet;
  return 1;  // other
}

}  // namespace

// Two dumps run over one socket: the links build the list, then the addresses are attached to it
// by interface index. If either dump fails the whole call fails, so a half-filled list is never
// returned.
Result<std::vector<rawAdapter>> listAdapters() {
  auto nl = netlink::socket::open();
  if (!nl) return std::unexpected(nl.error());

  std::vector<rawAdapter> out;
  ifinfomsg link{};
  link.ifi_family = AF_UNSPEC;
  auto linkBody = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&link), sizeof link);
  auto listed = nl->dump(RTM_GETLINK, linkBody, [&](const nlmsghdr& h) {
    if (h.nlmsg_type != RTM_NEWLINK) return;
    auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&h));
    rawAdapter a;
    a.index = static_cast<uint32_t>(info->ifi_index);
    // Held aside until the walk is over, so the choice between alias and name does not depend on
    // the order of the attributes.
    std::string alias;
    netlink::forEachAttr(h, sizeof(ifinfomsg), [&](uint16_t type, std::span<const uint8_t> d) {
      switch (type) {
        case IFLA_IFNAME: a.name = text(d); break;
        case IFLA_IFALIAS: alias = text(d); break;
        case IFLA_OPERSTATE: a.up = !d.empty() && d[0] == IF_OPER_UP; break;
        case IFLA_ADDRESS: a.mac.assign(d.begin(), d.end()); break;
        default: break;
      }
    });
    a.description = alias.empty() ? a.name : alias;
    a.ifType = ifTypeOf(info->ifi_type, a.name);
    out.push_back(std::move(a));
  });
  if (!listed) return std::unexpected(listed.error());

  // Stores positions in out, so it is built only once the link dump has finished adding to it.
  std::map<uint32_t, size_t> byIndex;
  for (size_t i = 0; i < out.size(); ++i) byIndex[out[i].index] = i;

  auto addressed = netlink::dumpIPv4Addresses(*nl, [&](const netlink::ipv4Address& a) {
    auto it = byIndex.find(a.index);
    // An interface that appeared after the link dump has no entry, and its address is skipped.
    if (it == byIndex.end()) return;
    // An address that failed its duplicate test stays in the list, but is marked not ready just
    // like a tentative one.
    out[it->second].ipv4.push_back({a.ip, (a.flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED)) == 0});
  });
  if (!addressed) return std::unexpected(addressed.error());
  return out;
}

}  // namespace ombrix::platform
