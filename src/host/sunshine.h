// Removing Sunshine, the streaming host that the Ombrix Host replaces: its service stopped, its
// uninstaller run silently, its firewall rule deleted. Once per agent start; the registry is the only
// memory, so a failed removal is tried again at the next start.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "platform/process.h"
#include "platform/service.h"

namespace ombrix::host {

inline constexpr std::string_view kSunshineService = "SunshineService";
inline constexpr std::string_view kUninstallNative = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr std::string_view kUninstall32 = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr std::chrono::minutes kUninstallBudget{5};
inline constexpr std::chrono::seconds kSunshineFirewallTimeout{30};
inline constexpr std::string_view kSunshineFirewallScript =
    "Get-NetFirewallRule -DisplayName 'Ombrix Sunshine' -ErrorAction SilentlyContinue | Remove-NetFirewallRule";

// One installed program of the uninstall registry.
struct entry {
  std::string key;        // the subkey's name
  std::string name;       // "DisplayName"
  std::string uninstall;  // "UninstallString", possibly empty
  bool operator==(const entry&) const = default;
};

struct uninstallCommand {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const uninstallCommand&) const = default;
};

// Reads of the uninstall registry (HKEY_LOCAL_MACHINE).
struct registryReader {
  std::function<Result<std::vector<std::string>>(const std::string& path)> subkeys;
  std::function<bool(const std::string& path)> readable;
  std::function<Result<std::string>(const std::string& path, const std::string& value)> string;
};
registryReader systemRegistry();

// A display name that begins with "sunshine", in any letter case.
bool isSunshine(std::string_view displayName);
// Every Sunshine entry, the native view first, each in the registry's order.
std::vector<entry> findSunshine(const registryReader& reg);
// How the entry is uninstalled; none when it names no way (no uninstall string, or msiexec without a
// product code).
std::optional<uninstallCommand> uninstallCommandFor(const entry& e);

struct sunshineOps {
  registryReader registry;
  std::function<Status(const Context& ctx, std::string_view service)> stopService;  // its wait ends with ctx
  platform::programRunner run;
  platform::scriptRunner powershell;
};
sunshineOps realSunshineOps();

// The uninstall budget and the firewall script's limit are cut short when ctx ends (the agent stops).
void removeSunshineOnce(const Context& ctx, Logger& log, const sunshineOps& ops);
void removeSunshineOnce(const Context& ctx, Logger& log);

// Stops the service (stop true) and waits up to 30 one-second polls for it to stop, or starts it.
// A service that was not running counts as stopped; the end of ctx ends the wait with its error.
using connectFunc = std::function<Result<platform::serviceManagerOps>()>;
Status controlService(const Context& ctx, std::string_view name, bool stop, const connectFunc& connect,
                      const Clock& clock);
Status controlService(const Context& ctx, std::string_view name, bool stop);

}  // namespace ombrix::host
