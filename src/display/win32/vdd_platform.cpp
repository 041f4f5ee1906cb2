// The driver on Windows: its folder, and PowerShell for the device and the report.
#include "display/vdd_platform.h"
#include "display/vdd_scripts.h"
#include "platform/powershell.h"

namespace ombrix::display {

std::string vddFolder() { return "C:\\VirtualDisplayDriver"; }

platform::runResult runVddRestart(const Context& ctx) { return platform::powershell(ctx, kRestartVddScript); }
platform::runResult runVddDescribe(const Context& ctx) { return platform::powershell(ctx, kDescribeDisplaysScript); }

}  // namespace ombrix::display
