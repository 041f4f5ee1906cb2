// The controller driver's detailed state for the diagnostics report: its service and devices.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/context.h"
#include "status/power.h"

namespace ombrix::status {

inline constexpr std::chrono::seconds kGamepadStateLimit{10};

// Writes "Service: ...", "Device: ..." and "Virtual controller: ..." lines.
extern const std::string_view kGamepadDriverStateScript;

// The script's output trimmed, with "\n(error: <error>)" appended when the run failed or was cut off.
// Within 10 seconds, or the caller's shorter limit. Never fails.
std::string gamepadDriverState(const Context& ctx);
std::string gamepadDriverState(const Context& ctx, const scriptRunner& ps);

}  // namespace ombrix::status
