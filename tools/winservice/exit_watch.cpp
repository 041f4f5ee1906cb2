/*
 * Finds the process behind a service and waits for its exit code. The two calls go in order: the
 * first turns a service name into an open process handle, the second waits on that handle, so the
 * service manager is needed only for the lookup.
 */
#include "exit_watch.h"

#include <windows.h>

#include "base/strings.h"
#include "platform/sys_error.h"

namespace ombrix::tools {

Result<serviceProcess> openServiceProcess(const std::string& name) {
  using namespace platform;
  scopedServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return fail(lastSystemError("connect to service manager"));
  scopedServiceHandle service(OpenServiceW(manager.get(), widen(name).c_str(), SERVICE_QUERY_STATUS));
  if (!service) return fail(lastSystemError("open service"));
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                            &needed))
    return fail(lastSystemError("query service"));
  // A stopped service reports process ID 0, which can't be opened.
  if (status.dwProcessId == 0) return fail("the service has no process");
  serviceProcess p;
  p.id = status.dwProcessId;
  // SYNCHRONIZE is needed for the wait, the limited query right for reading the exit code.
  p.handle.reset(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, status.dwProcessId));
  if (!p.handle) return fail(lastSystemError("open the service's process"));
  return p;
}

Result<unsigned long> waitForExit(const serviceProcess& process, std::chrono::milliseconds limit) {
  using namespace platform;
  DWORD waited = WaitForSingleObject(process.handle.get(), static_cast<DWORD>(limit.count()));
  if (waited == WAIT_TIMEOUT) return fail("the service's process is still running");
  if (waited != WAIT_OBJECT_0) return fail(lastSystemError("wait for the service's process"));
  DWORD code = 0;
  // Read only after the wait has succeeded: for a process still running, this call would give
  // STILL_ACTIVE (259) as if it were an exit code.
  if (!GetExitCodeProcess(process.handle.get(), &code)) return fail(lastSystemError("read the exit code"));
  return static_cast<unsigned long>(code);
}

}  // namespace ombrix::tools
