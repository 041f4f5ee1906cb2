#include <array>

#include "link/dhcp.h"

namespace ombrix::link {

namespace {
constexpr IPv4 kBroadcast{255, 255, 255, 255};
constexpr IPv4 kUnset{};
constexpr uint16_t kClientPort = 68;
}  // namespace

dhcpLogic dhcpLogic::fromConfig(const Config& cfg) {
  dhcpLogic l;
  l.boxAddr = cfg.boxIP().value_or(kUnset);
  l.clientAddr = cfg.clientIP().value_or(kUnset);
  l.netmask = cfg.mask().value_or(kUnset);
  l.leaseSeconds = cfg.LeaseSeconds;
  return l;
}


Result<std::unique_ptr<dhcpConn>> listenDHCP(std::string_view boxAddress, uint32_t index) {
  auto box = parseIPv4(boxAddress);
  if (!box) return fail("dhcp: box address is not IPv4");
  return platform::openDHCPSocket(*box, index);
}

Status serveDHCP(const Context& ctx, uint32_t index, Logger& log, const Config& cfg, const dhcpListenFunc& listen) {
  const dhcpLogic logic = dhcpLogic::fromConfig(cfg);
  auto opened = listen(cfg.BoxIP, index);
  if (!opened) return failWrap("dhcp listen", opened.error());
  // Shared, because the cancel callback and closeOnReturn hold the connection as well.
  std::shared_ptr<dhcpConn> conn = std::move(*opened);

  // Closing the socket is what ends a blocked read: on cancellation, and on every way out.
  auto watcher = ctx.onCancel([conn] { conn->Close(); });
  struct closer {
    std::shared_ptr<dhcpConn> conn;
    // After a cancellation this is the second Close, which dhcpConn permits.
    ~closer() { conn->Close(); }
  } closeOnReturn{conn};

  log.Printf("dhcp: serving {} on {}", cfg.ClientIP, cfg.BoxIP);

  std::array<uint8_t, 1500> buffer;
  Error readErr;
  for (;;) {
    auto got = conn->ReadFrom(buffer);
    if (!got) {
      readErr = got.error();
      break;
    }
    if (got->truncated) continue;  // larger than any message this server reads: malformed
    // -1 means the arrival interface is unknown, and such a datagram is still served.
    if (got->ifIndex >= 0 && got->ifIndex != static_cast<int64_t>(index)) continue;
    auto packet = parseDHCP(std::span<const uint8_t>(buffer.data(), got->size));
    if (!packet) continue;
    auto decision = logic.decide(*packet);
    if (!decision) continue;
    if (!decision->note.empty()) log.Printf("dhcp: {}", decision->note);
    if (decision->reply) {
      if (auto sent = conn->WriteTo(*decision->reply, decision->unicast.value_or(kBroadcast), kClientPort); !sent)
        log.Printf("dhcp: send failed: {}", sent.error().text());
    }
  }
  // The read error that follows a cancellation is just the effect of Close, so it is dropped and
  // the run counts as a normal end.
  if (ctx.cancelled()) return ok();
  return failWrap("dhcp read", readErr);
}

Status serveDHCP(const Context& ctx, uint32_t index, Logger& log, const Config& cfg) {
  return serveDHCP(ctx, index, log, cfg, listenDHCP);
}

}  // namespace ombrix::link
