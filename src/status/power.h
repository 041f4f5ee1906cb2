// Power management: the AC standby time-out, restart and shutdown, wake-on-LAN and the wake adapters.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/logger.h"
#include "shared/config.h"
#include "platform/adapters.h"
#include "platform/process.h"

namespace ombrix::status {

// How the operations below reach external programs and the adapter list; tests pass fakes.
using platform::programRunner;
using platform::scriptRunner;
using platform::systemProgramRunner;
using adapterLister = std::function<Result<std::vector<platform::rawAdapter>>()>;

// powercfg /change standby-timeout-ac MINUTES, killed after 30 seconds or when ctx is cancelled.
Status setStandbyTimeout(const Context& ctx, int64_t minutes, const programRunner& run);
// shutdown.exe /r or /s with a five-second delay and a comment naming the Mac.
Status powerAction(const Context& ctx, const std::string& action, const programRunner& run);

// The operations the agent's tick and handlers go through; tests pass fakes.
struct powerOps {
  std::function<Status(const Context& ctx, int64_t minutes)> setStandbyTimeout;
  std::function<Status(const Context& ctx, const std::string& action)> powerAction;
};
// The real programs.
powerOps systemPowerOps();

// The wake-on-LAN script, run once per start under a 60-second limit.
extern const std::string_view kWakeOnLANScript;
void enableWakeOnLAN(const Context& ctx, Logger& log);
void enableWakeOnLAN(const Context& ctx, Logger& log, const scriptRunner& ps);

// One adapter through which the box can be woken.
struct wakeAdapter {
  std::string Name;
  std::string Description;
  std::string MAC;
  bool Wireless = false;
  bool Up = false;
  std::vector<std::string> IPv4;  // left out when empty
};

json::value toJSON(const wakeAdapter& a);
json::value toJSON(const std::vector<wakeAdapter>& list);
// Six bytes as "00:1a:2b:3c:4d:5e".
std::string formatMAC(const std::vector<uint8_t>& mac);
// Physical Ethernet and Wi-Fi adapters other than the cable's; an empty list when listing fails.
std::vector<wakeAdapter> wakeAdapters(const Config& cfg);
std::vector<wakeAdapter> wakeAdapters(const Config& cfg, const adapterLister& list);

}  // namespace ombrix::status
