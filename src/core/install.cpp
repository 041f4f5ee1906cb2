#include "core/install.h"

#include <algorithm>
#include <optional>
#include <span>
#include <thread>

#include "core/service.h"
#include "platform/cmdline.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/process.h"
#include "shared/config.h"

namespace ombrix::core {

using namespace std::chrono_literals;

serviceSystem realServiceSystem() {
  serviceSystem sys;
  sys.connect = platform::connectServiceManager;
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

  if (auto old = (*mgr)->open(kServiceName)) {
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
  auto svc = (*mgr)->create(config);
  if (!svc) return failWrap("create service", svc.error());
  (void)(*svc)->setRecovery({{5s}, {5s}, {30s}}, 86400s);
  if (auto started = (*svc)->start(); !started) return started;
  // The start request returns before the service runs, and an agent that refuses its configuration
  // stops again at once: the installation succeeds only once it is seen running.
  return awaitServiceRunning(**svc, sys);
}

Status uninstallService(const serviceSystem& sys) {
  if (!sys.supported) return fail(std::string(platform::kServicesWindowsOnly));
  auto mgr = sys.connect();
  if (!mgr) return fail(mgr.error());
  auto svc = (*mgr)->open(kServiceName);
  if (!svc) return fail("service not installed");
  (void)(*svc)->stop();
  sys.sleep(2s);
  return (*svc)->remove();
}

Status installService() { return installService(realServiceSystem()); }
Status uninstallService() { return uninstallService(realServiceSystem()); }

}  // namespace ombrix::core
