/*
 * Asks PowerShell for the controller driver's service and devices and returns the answer as text.
 * A failed run is reported inside that text, so callers have no error to handle.
 */
#include "status/gamepad_state.h"

#include "base/strings.h"
#include "platform/powershell.h"

namespace ombrix::status {

// SilentlyContinue lets a missing service leave $svc empty, which selects the "not installed"
// line. Only the virtual controller query is limited to devices present now.
const std::string_view kGamepadDriverStateScript =
    "$ErrorActionPreference = 'SilentlyContinue'\n"
    "$svc = Get-Service -Name 'ViGEmBus'\n"
    "if ($svc) { Write-Output (\"Service: \" + $svc.Status + \", start \" + $svc.StartType) }\n"
    "else { Write-Output 'Service: not installed' }\n"
    "Get-PnpDevice | Where-Object { $_.FriendlyName -like '*Virtual Gamepad Emulation*' -or "
    "$_.HardwareID -like '*ViGEmBus*' } | ForEach-Object {\n"
    "  Write-Output (\"Device: \" + $_.FriendlyName + \" | \" + $_.Status + \" | \" + $_.InstanceId)\n"
    "}\n"
    "Get-PnpDevice -PresentOnly | Where-Object { $_.FriendlyName -like '*Xbox 360*' -or "
    "$_.FriendlyName -like '*DualShock*' } | ForEach-Object {\n"
    "  Write-Output (\"Virtual controller: \" + $_.FriendlyName + \" | \" + $_.Status)\n"
    "}\n";

std::string gamepadDriverState(const Context& ctx) {
  // On Linux there is no powershell.exe: the run fails as on a box without PowerShell.
  return gamepadDriverState(ctx, [](const Context& c, std::string_view script) { return platform::powershell(c, script); });
}

std::string gamepadDriverState(const Context& ctx, const scriptRunner& ps) {
  // The shorter limit wins: under the diagnostics report's 3 seconds, these 10 are not reached.
  auto [limited, cancel] = withTimeout(ctx, kGamepadStateLimit);
  ScopedCancel guard(cancel);
  auto r = ps(limited, kGamepadDriverStateScript);
  std::string out(trimSpace(r.output));
  // Output written before the failure stays in front of the error.
  if (!r.status) out += "\n(error: " + r.status.error().text() + ")";
  return out;
}

}  // namespace ombrix::status
