/*
 * Reads environment variables as narrow strings; a missing variable and an empty one both come
 * back as an empty string.
 */
#include "platform/environment.h"

#include <windows.h>

#include "base/strings.h"

namespace ombrix::platform {

std::string environmentVariable(const char* name) {
  std::wstring wname = widen(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), v.data(), n);
  // The sizing call counts the terminating null and the second does not, so this drops it: "abc"
  // gives 4, then 3.
  v.resize(n);
  return narrow(v);
}

const char* defaultProgramData() { return "C:\\ProgramData"; }

}  // namespace ombrix::platform
