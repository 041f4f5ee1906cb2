/*
 * Registers the running executable as a service, or removes it, through the functions of a
 * serviceSystem. Both paths stop an existing service and pause for a fixed time before removing
 * it. Failures to stop or remove an old registration, or to set the recovery actions, are ignored
 * during installation; the other failures are returned.
 */
#include "core/install.h"

#include <thread>

#include "core/service.h"
#include "platform/cmdline.h"
#include "platform/process.h"

namespace ombrix::core {

using namespace std::chrono_literals;

serviceSystem realServiceSystem() {
  serviceSystem sys;
  sys.connect = platform::connectServiceManager;
  sys.executablePath = platform::ownExecutablePath;  // already absolute on both systems
  sys.sleep = [](std::chrono::seconds d) { std::this_thread::sleep_for(d); };
  sys.supported = platform::servicesSupported();
  return sys;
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
    // Windows keeps a deleted service's name until its last open handle is closed, so the object
    // is released before create uses the name again.
    old->reset();
    sys.sleep(1s);
  }

  platform::serviceConfig config;
  config.name = kServiceName;
  config.displayName = "Ombrix Agent";
  config.description = "Connects this PC to a Mac over Thunderbolt for game streaming.";
  // The service manager treats this as a command line, so a path containing spaces needs quoting.
  config.binaryPath = platform::quoteWindowsArg(*exe);
  auto svc = (*mgr)->create(config);
  if (!svc) return failWrap("create service", svc.error());
  (void)(*svc)->setRecovery({{5s}, {5s}, {30s}}, 86400s);
  // If starting fails, the error is returned but the new registration stays.
  return (*svc)->start();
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
