// Putting the embedded host next to the agent, opening the firewall for it, and locking its folder.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "shared/processes.h"
#include "platform/process.h"

namespace ombrix::host {

inline constexpr std::string_view kHostNotInBuild = "Ombrix Host is not in this build";

struct installOps {
  std::function<void(Logger&, const pathTest&)> endProcesses;
  // Waits between rename tries; true when ctx was cancelled meanwhile.
  std::function<bool(const Context&, std::chrono::milliseconds)> sleep;
  // Told the part of the payload from its start that has been compared or written so far, a slice
  // more each time, so that the real payload's pages can go back as soon as they are used.
  std::function<void(std::string_view done)> release = [](std::string_view) {};
};
// The payload is compared and written this many bytes at a time.
inline constexpr size_t kPayloadSlice = 64u << 10;
installOps realInstallOps();

// Writes payload to path unless the file there already holds exactly those bytes; returns the path.
Result<std::string> installHostAt(const Context& ctx, Logger& log, const std::string& path,
                                  std::string_view payload, const installOps& ops);
// The embedded host at hostPath().
Result<std::string> installHost(const Context& ctx, Logger& log);
// Writes payload to path even when the file there holds those bytes (it may have lost the right to run).
Result<std::string> reinstallHostAt(const Context& ctx, Logger& log, const std::string& path,
                                    std::string_view payload, const installOps& ops);
Result<std::string> reinstallHost(const Context& ctx, Logger& log);

// The PowerShell script that keeps the inbound rule "Ombrix Host" for the program at path.
std::string firewallScript(std::string_view path);
using platform::scriptRunner;
void allowHostThroughFirewall(const Context& ctx, Logger& log, const std::string& path, const scriptRunner& run);
void allowHostThroughFirewall(const Context& ctx, Logger& log, const std::string& path);

// Only LocalSystem and Administrators may open the folder; failures are ignored.
void lockDown(const std::string& folder);

}  // namespace ombrix::host
