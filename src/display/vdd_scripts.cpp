/*
 * Holds the two PowerShell programs as plain text that the Windows build hands to
 * platform::powershell. The restart script stops at its first error, while the report script runs
 * on past errors, since a partial report is still useful.
 */
#include "display/vdd_scripts.h"

namespace ombrix::display {

// With 'Stop', a failed disable ends the script before the enable is tried. A missing device exits
// with 1 after printing a line, and platformRestartVdd puts that output into its error text.
const std::string_view kRestartVddScript =
    "$ErrorActionPreference = 'Stop'\n"
    "$dev = Get-CimInstance Win32_PnPEntity | Where-Object { $_.HardwareID -contains 'Root\\MttVDD' } | "
    "Select-Object -First 1\n"
    "if (-not $dev) { Write-Output 'the virtual display driver is not installed'; exit 1 }\n"
    "Disable-PnpDevice -InstanceId $dev.PNPDeviceID -Confirm:$false\n"
    "Start-Sleep -Seconds 2\n"
    "Enable-PnpDevice -InstanceId $dev.PNPDeviceID -Confirm:$false\n";

// A query that fails leaves its section empty and the later sections still run. The bare quoted
// strings are written to the output as section titles.
const std::string_view kDescribeDisplaysScript =
    "$ErrorActionPreference = 'SilentlyContinue'\n"
    "'== Virtual display driver'\n"
    "Get-CimInstance Win32_PnPEntity | Where-Object { $_.HardwareID -contains 'Root\\MttVDD' } | "
    "ForEach-Object { \"$($_.Name) | status $($_.Status) | $($_.PNPDeviceID)\" }\n"
    "'== Monitors'\n"
    "Get-CimInstance Win32_PnPEntity | Where-Object { $_.PNPClass -eq 'Monitor' } | "
    "ForEach-Object { \"$($_.Name) | status $($_.Status) | $($_.PNPDeviceID)\" }\n"
    "'== Video controllers'\n"
    "Get-CimInstance Win32_VideoController | ForEach-Object { "
    "\"$($_.Name) | $($_.CurrentHorizontalResolution)x$($_.CurrentVerticalResolution) | status $($_.Status)\" }\n"
    "'== Screens'\n"
    "Add-Type -AssemblyName System.Windows.Forms\n"
    "[System.Windows.Forms.Screen]::AllScreens | ForEach-Object { "
    "\"$($_.DeviceName) | $($_.Bounds.Width)x$($_.Bounds.Height) | primary $($_.Primary)\" }\n";

}  // namespace ombrix::display
