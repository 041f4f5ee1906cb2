// The PowerShell runners: "powershell.exe -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command SCRIPT".
#pragma once

#include <string_view>

#include "platform/process.h"

namespace ombrix::platform {

// Output and error together, in order. No time limit of its own: the caller's context sets it.
runResult powershell(const Context& ctx, std::string_view script);
// The same command line with CREATE_NO_WINDOW, standard output only (the helper's runner).
runResult hiddenPowerShell(const Context& ctx, std::string_view script);

}  // namespace ombrix::platform
