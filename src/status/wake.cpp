// Wake-on-LAN: switched on at start for the box's other physical adapters, and the list of adapters
// through which the Mac can wake the box.
#include <array>
#include <chrono>
#include <string_view>
#include <utility>

#include "base/ip.h"
#include "base/strings.h"
#include "platform/powershell.h"
#include "status/power.h"

namespace ombrix::status {

// The cable's own adapter and Bluetooth are left alone; a failing step must not stop the others,
// and the script's own failures never fail the run.
const std::string_view kWakeOnLANScript =
    "$ErrorActionPreference = 'SilentlyContinue'\n"
    "Get-NetAdapter -Physical | Where-Object { $_.InterfaceDescription -notmatch 'USB4|Thunderbolt|Bluetooth' } | "
    "ForEach-Object {\n"
    "  Set-NetAdapterPowerManagement -Name $_.Name -WakeOnMagicPacket Enabled -NoRestart\n"
    "  powercfg.exe /deviceenablewake \"$($_.InterfaceDescription)\" 2>&1 | Out-Null\n"
    "  Write-Output \"$($_.Name): wake on LAN enabled\"\n"
    "}\n"
    "exit 0\n";

void enableWakeOnLAN(const Context& ctx, Logger& log) {
  enableWakeOnLAN(ctx, log, [](const Context& ctx, std::string_view script) { return platform::powershell(ctx, script); });
}

void enableWakeOnLAN(const Context& ctx, Logger& log, const scriptRunner& ps) {
  auto [limited, cancel] = withTimeout(ctx, std::chrono::seconds(60));
  ScopedCancel guard(cancel);
  auto r = ps(limited, kWakeOnLANScript);
  if (!r.status) {
    log.Printf("power: wake on LAN setup failed: {}", r.status.error().text());
    return;
  }
  std::string_view out = trimSpace(r.output);
  if (out.empty()) return;
  // One log line for all adapters.
  std::string joined;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') {
      joined += "; ";
      ++i;
    } else {
      joined += out[i];
    }
  }
  log.Printf("power: {}", joined);
}

std::string formatMAC(const std::vector<uint8_t>& mac) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < mac.size(); ++i) {
    if (i > 0) out += ':';
    out += kHex[mac[i] >> 4];
    out += kHex[mac[i] & 0xf];
  }
  return out;
}

json::value toJSON(const wakeAdapter& a) {
  json::object o;
  o.emplace("name", a.Name);
  o.emplace("description", a.Description);
  o.emplace("mac", a.MAC);
  o.emplace("wireless", a.Wireless);
  o.emplace("up", a.Up);
  if (!a.IPv4.empty()) {
    json::array ips;
    for (const auto& ip : a.IPv4) ips.emplace_back(ip);
    o.emplace("ipv4", std::move(ips));
  }
  return o;
}

json::value toJSON(const std::vector<wakeAdapter>& list) {
  json::array out;
  for (const auto& a : list) out.push_back(toJSON(a));
  return out;
}

namespace {

// Adapters that cannot wake the box or are not a machine's own network card.
constexpr std::array<std::string_view, 11> kNotWakeable = {
    "virtual", "hyper-v", "vpn", "bluetooth", "tap-", "wan miniport",
    "loopback", "vmware", "virtualbox", "wireguard", "tailscale",
};

bool matchesAny(std::string_view description, const auto& words) {
  for (const auto& w : words)
    if (!std::string_view(w).empty() && containsFold(description, w)) return true;
  return false;
}

}  // namespace

std::vector<wakeAdapter> wakeAdapters(const Config& cfg) { return wakeAdapters(cfg, platform::listAdapters); }

std::vector<wakeAdapter> wakeAdapters(const Config& cfg, const adapterLister& list) {
  std::vector<wakeAdapter> out;
  auto adapters = list();
  if (!adapters) return out;
  for (const auto& a : *adapters) {
    if (a.ifType != platform::kIfTypeEthernet && a.ifType != platform::kIfTypeWireless) continue;
    if (a.mac.size() != 6) continue;
    if (matchesAny(a.description, cfg.AdapterMatch) || matchesAny(a.description, kNotWakeable)) continue;
    wakeAdapter w;
    w.Name = a.name;
    w.Description = a.description;
    w.MAC = formatMAC(a.mac);
    w.Wireless = a.ifType == platform::kIfTypeWireless;
    w.Up = a.up;
    for (const auto& addr : a.ipv4) w.IPv4.push_back(formatIPv4(addr.ip));
    out.push_back(std::move(w));
  }
  return out;
}

}  // namespace ombrix::status
