// Arbitrary datagrams through everything the server does with one: parse, decide, build the reply.
#include <cstddef>
#include <cstdint>

#include "link/dhcp.h"

using namespace ombrix;
using namespace ombrix::link;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void checkReply(const std::vector<uint8_t>& reply, const dhcpPacket& request) {
  check(reply.size() >= 300);
  auto back = parseDHCP(reply);
  check(back.has_value());
  check(back->Op == 2 && back->XID == request.XID && back->CHAddr == request.CHAddr);
  check(back->Hops == 0 && back->Secs == 0 && back->SIAddr == IPv4{});
  check(back->Options.count(53) == 1 && back->Options.at(53).size() == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto packet = parseDHCP(std::span<const uint8_t>(data, size));
  if (!packet) return 0;

  dhcpLogic logic{{10, 77, 0, 1}, {10, 77, 0, 2}, {255, 255, 255, 0}, 86400};
  if (size >= 4) logic.leaseSeconds = uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | data[2] << 8 | data[3];
  if (auto d = logic.decide(*packet)) {
    if (d->reply) checkReply(*d->reply, *packet);
    if (d->unicast) check(*d->unicast == packet->CIAddr);
  }

  // The builder with whatever options the message carried, in their code order (option 53 is the
  // builder's own).
  std::vector<dhcpOption> options;
  for (const auto& [code, bytes] : packet->Options)
    if (code != 53) options.push_back({code, bytes});
  uint8_t type = size > 0 ? data[size - 1] : 0;
  checkReply(buildReply(*packet, type, packet->YIAddr, options), *packet);
  return 0;
}
