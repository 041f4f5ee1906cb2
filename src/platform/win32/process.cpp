/*
 * Gives the running program's own path, in a buffer that grows until the path fits, and its
 * process id.
 */
#include "platform/process.h"

#include <windows.h>

#include "base/strings.h"
#include "platform/sys_error.h"

namespace ombrix::platform {

Result<std::string> ownExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return fail(lastSystemError("GetModuleFileName"));
    // A cut path returns the full buffer size, so 260 characters grow to 520, then 1040.
    if (n < buf.size()) {
      buf.resize(n);
      return narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

uint32_t ownProcessId() { return GetCurrentProcessId(); }

}  // namespace ombrix::platform
