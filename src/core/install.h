// Registering and removing the agent's Windows service.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "platform/process.h"
#include "platform/service.h"

namespace ombrix::core {

// What installing needs from the system; tests give fakes.
struct serviceSystem {
  std::function<Result<platform::serviceManagerOps>()> connect;
  std::function<Result<std::string>()> executablePath;  // absolute
  std::function<void(std::chrono::seconds)> sleep;
  bool supported = true;
  // The watch over the started service: its time, and the last error line of the agent's log.
  const Clock* clock = &SystemClock::instance();
  std::function<std::string()> lastLogError = [] { return std::string(); };

  // The event source, and what the agent leaves on the machine for uninstall to remove. The defaults
  // do nothing.
  std::function<Status(const std::string& messageFile)> registerEventSource = [](const std::string&) { return ok(); };
  std::function<Status()> removeEventSource = [] { return ok(); };
  // Removes a file; one that is not there (nor its folder) is not a failure.
  std::function<Status(const std::string& path)> removeFile = [](const std::string&) { return ok(); };
  // The full paths of the folders in a folder; none when it cannot be read.
  std::function<std::vector<std::string>(const std::string& folder)> subfolders = [](const std::string&) {
    return std::vector<std::string>();
  };
  std::string appData;      // APPDATA of the person running the command
  std::string userProfile;  // USERPROFILE: its folder holds every profile
  platform::scriptRunner powershell = [](const Context&, std::string_view) {
    return platform::runResult{"", fail("powershell: not available")};
  };
  // A step that failed without failing the command: one line on standard error.
  std::function<void(const std::string& line)> warn = [](const std::string&) {};
};

// How long install waits for the started service to run, how long it must then keep running, and how
// often it asks.
inline constexpr std::chrono::seconds kStartLimit{30};
inline constexpr std::chrono::seconds kRunningSettle{3};
inline constexpr std::chrono::milliseconds kStatePoll{250};

// Waits until the service has run for kRunningSettle without a break, at most kStartLimit after the
// start. A stop fails with the service's exit code and the log's last error line; a service still
// starting at the limit fails too. A status that cannot be read leaves the start's success standing.
Status awaitServiceRunning(platform::serviceHandle& svc, const serviceSystem& sys);

// How long uninstall waits for the deleted service's process to end (it stops within 5 s), and how
// often it tries again to remove the host copy, which stays in use until then.
inline constexpr std::chrono::seconds kStopLimit{10};
inline constexpr int kRemoveRetries = 10;
inline constexpr std::chrono::milliseconds kRemoveRetryDelay{300};
inline constexpr std::chrono::seconds kFirewallLimit{30};

// Waits until the service is stopped, at most kStopLimit; a status that cannot be read ends the wait.
void awaitServiceStopped(platform::serviceHandle& svc, const serviceSystem& sys);

// The names of what the agent makes beside itself and in the users' profiles.
inline constexpr const char* kHostCopyName = "ombrix-host.exe";
inline constexpr const char* kSendToShortcutName = "Mac (Ombrix).lnk";
inline constexpr const char* kFirewallRuleName = "Ombrix Host";

// The script that removes the host's firewall rule; no rule is not a failure.
std::string removeFirewallRuleScript();

// The Send To folders to look for the shortcut in: the caller's own (APPDATA), and the one of every
// profile in the profiles folder (the folder of USERPROFILE), each once.
std::vector<std::string> sendToFolders(const serviceSystem& sys);

// Removes what install and the agent made, after the service: the event source, the host copy, the
// Send To shortcuts and the firewall rule. Each failure is warned about; none stops the others.
void removeLeftovers(const serviceSystem& sys);

// The last line of the log that reports a failure ("config: ..." or "error: ..."), without its time
// stamp; empty when there is none.
std::string lastErrorLine(std::string_view log);

serviceSystem realServiceSystem();

// Registers "OmbrixAgent" for the running executable (replacing an existing registration) and its
// event source, starts it and waits until it runs (awaitServiceRunning).
Status installService(const serviceSystem& sys);
// Stops the service and marks it for deletion, waits for its process to end and removes the leftovers
// (removeLeftovers). Fails only when the service could not be removed.
Status uninstallService(const serviceSystem& sys);
Status installService();
Status uninstallService();

}  // namespace ombrix::core
