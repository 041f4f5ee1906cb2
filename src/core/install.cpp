#include "core/install.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <span>
#include <thread>

#include "base/strings.h"
#include "core/service.h"
#include "platform/cmdline.h"
#include "platform/environment.h"
#include "platform/event_log.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/powershell.h"
#include "platform/process.h"
#include "platform/sys_error.h"
#include "shared/config.h"

namespace ombrix::core {

using namespace std::chrono_literals;

serviceSystem realServiceSystem() {
  serviceSystem sys;
  sys.connect = [] { return platform::systemServiceManagerOps(); };
  sys.executablePath = platform::ownExecutablePath;  // already absolute on both systems
  sys.sleep = [](std::chrono::seconds d) { std::this_thread::sleep_for(d); };
  sys.supported = platform::servicesSupported();
  sys.lastLogError = [] {
    // Only the log's end: the line was written moments ago.
    constexpr uint64_t kTail = 64u << 10;
    auto tail = platform::readTail(platform::joinPath(dataDir(), "agent.log"), kTail);
    if (!tail) return std::string();
    return lastErrorLine(tail->text);
  };
  sys.registerEventSource = [](const std::string& file) { return platform::registerEventSource(kEventSource, file); };
  sys.removeEventSource = [] { return platform::removeEventSource(kEventSource); };
  sys.removeFile = [](const std::string& path) -> Status {
    std::error_code ec;
    std::filesystem::remove(platform::toPath(path), ec);
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
      return fail(platform::systemError("", ec));
    return ok();
  };
  sys.subfolders = [](const std::string& folder) {
    constexpr size_t kMostProfiles = 1000;
    std::vector<std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(platform::toPath(folder), ec), end; !ec && it != end;
         it.increment(ec)) {
      std::error_code kind;
      if (it->is_symlink(kind) || !it->is_directory(kind)) continue;  // "All Users" and its kin lead elsewhere
      out.push_back(platform::fromPath(it->path()));
      if (out.size() >= kMostProfiles) break;
    }
    return out;
  };
  sys.appData = platform::environmentVariable("APPDATA");
  sys.userProfile = platform::environmentVariable("USERPROFILE");
  sys.powershell = [](const Context& ctx, std::string_view script) { return platform::powershell(ctx, script); };
  sys.warn = [](const std::string& line) { std::cerr << line << "\n" << std::flush; };
  return sys;
}

std::string lastErrorLine(std::string_view log) {
  std::string_view found;
  while (!log.empty()) {
    size_t end = log.find('\n');
    std::string_view line = log.substr(0, end);
    log = end == std::string_view::npos ? std::string_view() : log.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // "2006/01/02 15:04:05 message"
    if (line.size() > 20 && line[4] == '/' && line[7] == '/' && line[10] == ' ' && line[13] == ':' && line[19] == ' ')
      line.remove_prefix(20);
    if (line.starts_with("config: ") || line.starts_with("error: ")) found = line;
  }
  return std::string(found);
}

Status awaitServiceRunning(platform::serviceHandle& svc, const serviceSystem& sys) {
  using platform::kServiceRunning;
  using platform::kServiceStopped;
  const Clock& clock = *sys.clock;
  MonoTime limit = clock.monoNow() + kStartLimit;
  std::optional<MonoTime> runningSince;
  for (;;) {
    auto st = svc.queryStatus();
    if (!st) return ok();  // nothing known against the start's success
    MonoTime now = clock.monoNow();
    if (st->state == kServiceStopped) {
      uint32_t code = st->win32ExitCode == platform::kErrorServiceSpecific ? st->serviceExitCode : st->win32ExitCode;
      std::string text = "the service stopped (exit code " + std::to_string(code) + ")";
      if (std::string line = sys.lastLogError(); !line.empty()) text += ": " + line;
      return fail(text);
    }
    if (st->state != kServiceRunning) {
      runningSince.reset();
    } else if (!runningSince) {
      runningSince = now;
    }
    if (runningSince && now - *runningSince >= kRunningSettle) return ok();
    if (now >= limit) {
      if (runningSince) return ok();  // running when the time is up
      return fail("the service did not start within " + std::to_string(kStartLimit.count()) + " s (state " +
                  std::to_string(st->state) + ")");
    }
    (void)clock.sleepUntil(Context::background(), std::min(now + kStatePoll, limit));
  }
}

Status installService(const serviceSystem& sys) {
  if (!sys.supported) return fail(std::string(platform::kServicesWindowsOnly));
  auto exe = sys.executablePath();
  if (!exe) return fail(exe.error());
  auto mgr = sys.connect();
  if (!mgr) return failWrap("connect to service manager (run as Administrator)", mgr.error());

  if (auto old = mgr->open(kServiceName)) {
    (void)(*old)->stop();
    sys.sleep(2s);
    (void)(*old)->remove();
    old->reset();
    sys.sleep(1s);
  }

  platform::serviceConfig config;
  config.name = kServiceName;
  config.displayName = "Ombrix Agent";
  config.description = "Connects this PC to a Mac over Thunderbolt for game streaming.";
  config.binaryPath = platform::quoteWindowsArg(*exe);
  auto svc = mgr->create(config);
  if (!svc) return failWrap("create service", svc.error());
  (void)(*svc)->setRecovery({{5s}, {5s}, {30s}}, 86400s);
  // The service's events are shown with the agent's own message table; without the source they are
  // still written, only shown without their text.
  if (auto st = sys.registerEventSource(*exe); !st)
    sys.warn("warning: register event source " + std::string(kEventSource) + ": " + st.error().text());
  if (auto started = (*svc)->start(); !started) return started;
  // The start request returns before the service runs, and an agent that refuses its configuration
  // stops again at once: the installation succeeds only once it is seen running.
  return awaitServiceRunning(**svc, sys);
}

Status uninstallService(const serviceSystem& sys) {
  if (!sys.supported) return fail(std::string(platform::kServicesWindowsOnly));
  auto mgr = sys.connect();
  if (!mgr) return fail(mgr.error());
  auto svc = mgr->open(kServiceName);
  if (!svc) return fail("service not installed");
  (void)(*svc)->stop();
  sys.sleep(2s);
  Status removed = (*svc)->remove();
  // The service's process keeps the host running, and its file in use, until it has ended.
  if (removed) awaitServiceStopped(**svc, sys);
  svc->reset();
  *mgr = {};  // disconnects
  removeLeftovers(sys);
  return removed;
}

void awaitServiceStopped(platform::serviceHandle& svc, const serviceSystem& sys) {
  const Clock& clock = *sys.clock;
  MonoTime limit = clock.monoNow() + kStopLimit;
  for (;;) {
    auto st = svc.queryStatus();
    if (!st || st->state == platform::kServiceStopped) return;
    MonoTime now = clock.monoNow();
    if (now >= limit) return;
    (void)clock.sleepUntil(Context::background(), std::min(now + kStatePoll, limit));
  }
}

std::string removeFirewallRuleScript() {
  return "Get-NetFirewallRule -DisplayName '" + std::string(kFirewallRuleName) +
         "' -ErrorAction SilentlyContinue | Remove-NetFirewallRule";
}

std::vector<std::string> sendToFolders(const serviceSystem& sys) {
  using platform::joinPath;
  std::vector<std::string> out;
  auto add = [&](const std::string& roaming) {
    std::string folder = joinPath(joinPath(joinPath(roaming, "Microsoft"), "Windows"), "SendTo");
    for (const auto& have : out)
      if (equalFold(have, folder)) return;
    out.push_back(std::move(folder));
  };
  if (!sys.appData.empty()) add(sys.appData);
  if (!sys.userProfile.empty())
    for (const auto& profile : sys.subfolders(platform::dirName(sys.userProfile)))
      add(joinPath(joinPath(profile, "AppData"), "Roaming"));
  return out;
}

void removeLeftovers(const serviceSystem& sys) {
  auto warn = [&](const std::string& what, const Error& e) { sys.warn("warning: " + what + ": " + e.text()); };

  if (auto st = sys.removeEventSource(); !st) warn("remove event source " + std::string(kEventSource), st.error());

  if (auto exe = sys.executablePath(); !exe) {
    warn(std::string("remove ") + kHostCopyName, exe.error());
  } else {
    std::string host = platform::joinPath(platform::dirName(*exe), kHostCopyName);
    Status st = sys.removeFile(host);
    for (int i = 0; !st && i < kRemoveRetries; i++) {
      (void)sys.clock->sleepUntil(Context::background(), sys.clock->monoNow() + kRemoveRetryDelay);
      st = sys.removeFile(host);
    }
    if (!st) warn("remove " + host, st.error());
  }

  for (const auto& folder : sendToFolders(sys)) {
    std::string lnk = platform::joinPath(folder, kSendToShortcutName);
    if (auto st = sys.removeFile(lnk); !st) warn("remove " + lnk, st.error());
  }

  auto [ctx, cancel] = withTimeout(Context::background(), kFirewallLimit);
  ScopedCancel guard(cancel);
  auto run = sys.powershell(ctx, removeFirewallRuleScript());
  if (!run.status) {
    std::string out(trimSpace(run.output));
    sys.warn("warning: remove firewall rule \"" + std::string(kFirewallRuleName) + "\": " + run.status.error().text() +
             (out.empty() ? "" : " (" + out + ")"));
  }
}

Status installService() { return installService(realServiceSystem()); }
Status uninstallService() { return uninstallService(realServiceSystem()); }

}  // namespace ombrix::core
