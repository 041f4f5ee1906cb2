#include "platform/service.h"

#include <windows.h>
#include <tlhelp32.h>

#include "base/strings.h"
#include "platform/scoped.h"
#include "platform/sys_error.h"
#include "platform/win32/failable_calls.h"

namespace ombrix::platform {

namespace {

Error lastError() { return lastSystemError(""); }

class winService final : public serviceHandle {
 public:
  explicit winService(SC_HANDLE h) : h_(h) {}
  Status stop() override {
    SERVICE_STATUS st{};
    if (!ControlService(h_.get(), SERVICE_CONTROL_STOP, &st)) return fail(lastError());
    return ok();
  }
  Status remove() override {
    if (!DeleteService(h_.get())) return fail(lastError());
    return ok();
  }
  Status setRecovery(const std::vector<recoveryAction>& actions, std::chrono::seconds resetAfter) override {
    std::vector<SC_ACTION> acts;
    for (const auto& a : actions)
      acts.push_back({SC_ACTION_RESTART, static_cast<DWORD>(std::chrono::milliseconds(a.delay).count())});
    SERVICE_FAILURE_ACTIONSW fa{};
    fa.dwResetPeriod = static_cast<DWORD>(resetAfter.count());
    fa.cActions = static_cast<DWORD>(acts.size());
    fa.lpsaActions = acts.data();
    if (!ChangeServiceConfig2W(h_.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &fa)) return fail(lastError());
    return ok();
  }
  Status start() override {
    if (!StartServiceW(h_.get(), 0, nullptr)) return fail(lastError());
    return ok();
  }
  Result<uint32_t> queryState() override {
    SERVICE_STATUS st{};
    if (!QueryServiceStatus(h_.get(), &st)) return fail(lastError());
    return static_cast<uint32_t>(st.dwCurrentState);
  }
  Result<serviceStatus> queryStatus() override {
    SERVICE_STATUS st{};
    if (!QueryServiceStatus(h_.get(), &st)) return fail(lastError());
    return serviceStatus{st.dwCurrentState, st.dwControlsAccepted, st.dwCheckPoint, st.dwWaitHint,
                         st.dwWin32ExitCode, st.dwServiceSpecificExitCode};
  }

 private:
  scopedServiceHandle h_;
};

// The open connection to the service manager, shared by the copies of its ops.
class winManager {
 public:
  winManager(SC_HANDLE h, win32ServiceCallOps calls) : h_(h), calls_(std::move(calls)) {}
  Result<std::unique_ptr<serviceHandle>> open(std::string_view name) {
    SC_HANDLE s = OpenServiceW(h_.get(), widen(name).c_str(), SERVICE_ALL_ACCESS);
    if (!s) return fail(lastError());
    return std::unique_ptr<serviceHandle>(std::make_unique<winService>(s));
  }
  Result<std::unique_ptr<serviceHandle>> create(const serviceConfig& c) {
    SC_HANDLE s = CreateServiceW(h_.get(), widen(c.name).c_str(), widen(c.displayName).c_str(), SERVICE_ALL_ACCESS,
                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_IGNORE,
                                 widen(c.binaryPath).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!s) return fail(lastError());
    auto svc = std::make_unique<winService>(s);
    if (!c.description.empty()) {
      std::wstring desc = widen(c.description);
      SERVICE_DESCRIPTIONW d{desc.data()};
      if (!calls_.changeServiceConfig2(s, SERVICE_CONFIG_DESCRIPTION, &d)) {
        Error e = lastError();
        DeleteService(s);
        return fail(e);
      }
    }
    return std::unique_ptr<serviceHandle>(std::move(svc));
  }

 private:
  scopedServiceHandle h_;
  win32ServiceCallOps calls_;
};

// The dispatcher's state: one service per process.
struct dispatch {
  // The service table points into this string, so it must stay unchanged while the dispatcher
  // runs.
  std::wstring name;
  serviceBody body;
  SERVICE_STATUS_HANDLE statusHandle = nullptr;
  // Guards current, which the status reports write and the control handler reads on different
  // threads.
  std::mutex mu;
  serviceStatus current;
  controlQueue requests;
};
// Windows passes serviceMain no context pointer, so it finds its record here. It is set before the
// dispatcher starts.
dispatch* gDispatch = nullptr;

// Records the status before telling Windows, so a control request that follows the report already
// carries the new state.
void setStatus(dispatch& d, const serviceStatus& s) {
  {
    std::lock_guard lock(d.mu);
    d.current = s;
  }
  SERVICE_STATUS st{};
  st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  st.dwCurrentState = s.state;
  st.dwControlsAccepted = s.accepts;
  st.dwWin32ExitCode = s.win32ExitCode;
  st.dwServiceSpecificExitCode = s.serviceExitCode;
  st.dwCheckPoint = s.checkPoint;
  st.dwWaitHint = s.waitHint;
  SetServiceStatus(d.statusHandle, &st);
}

// Runs on the dispatcher's thread, so it only queues the request, with a copy of the current
// status, and returns. The body does the work later.
DWORD WINAPI controlHandler(DWORD control, DWORD, LPVOID, LPVOID ctx) {
  auto* d = static_cast<dispatch*>(ctx);
  changeRequest r;
  r.cmd = control;
  {
    std::lock_guard lock(d->mu);
    r.current = d->current;
  }
  d->requests.push(r);
  return NO_ERROR;
}

void WINAPI serviceMain(DWORD argc, LPWSTR* argv) {
  dispatch& d = *gDispatch;
  d.statusHandle = RegisterServiceCtrlHandlerExW(d.name.c_str(), controlHandler, &d);
  // Without a status handle nothing can be reported to Windows, so the body is not run.
  if (!d.statusHandle) return;
  std::vector<std::string> args;
  // The first argument is the service name, as Windows passes it.
  for (DWORD i = 0; i < argc; i++) args.push_back(narrow(argv[i]));
  auto [specific, code] = d.body(args, d.requests, [&d](const serviceStatus& s) { setStatus(d, s); });
  serviceStatus stopped;
  stopped.state = kServiceStopped;
  // Windows reads the service's own code only when the general one is
  // ERROR_SERVICE_SPECIFIC_ERROR. A body result of (true, 7) reports 1066 and 7; (false, 5)
  // reports just 5.
  if (specific) {
    stopped.win32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    stopped.serviceExitCode = code;
  } else {
    stopped.win32ExitCode = code;
  }
  // This must come last: once the service is reported stopped, the dispatcher can return and the
  // process may end.
  setStatus(d, stopped);
}

}  // namespace

Result<bool> isWindowsService() {
  // A service process is a child of the service control manager, services.exe.
  scopedHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap.valid()) return fail(lastError());
  DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  bool found = false;
  // The parent may be listed before or after this process, so every name is kept and the match is
  // made after the walk.
  std::vector<std::pair<DWORD, std::wstring>> all;
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  if (Process32FirstW(snap.get(), &pe)) {
    do {
      all.emplace_back(pe.th32ProcessID, pe.szExeFile);
      if (pe.th32ProcessID == self) {
        parent = pe.th32ParentProcessID;
        found = true;
      }
    } while (Process32NextW(snap.get(), &pe));
  }
  if (!found) return false;
  for (const auto& [pid, exe] : all)
    if (pid == parent) return equalFold(narrow(exe), "services.exe");
  return false;
}

Status runServiceDispatcher(std::string_view name, serviceBody body) {
  // Static, because Windows' threads and gDispatch hold its address.
  static dispatch d;
  d.name = widen(name);
  d.body = std::move(body);
  gDispatch = &d;
  SERVICE_TABLE_ENTRYW table[] = {{d.name.data(), serviceMain}, {nullptr, nullptr}};
  // Blocks until the service has stopped. It fails at once when the process was not started by the
  // service control manager.
  if (!StartServiceCtrlDispatcherW(table)) return fail(lastError());
  return ok();
}

bool servicesSupported() { return true; }

win32ServiceCallOps systemWin32ServiceCallOps() { return {::ChangeServiceConfig2W}; }

Result<serviceManagerOps> systemServiceManagerOps(win32ServiceCallOps calls) {
  SC_HANDLE h = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!h) return fail(lastError());
  auto m = std::make_shared<winManager>(h, std::move(calls));
  return serviceManagerOps{[m](std::string_view name) { return m->open(name); },
                           [m](const serviceConfig& c) { return m->create(c); }};
}

Result<serviceManagerOps> systemServiceManagerOps() { return systemServiceManagerOps(systemWin32ServiceCallOps()); }

}  // namespace ombrix::platform
