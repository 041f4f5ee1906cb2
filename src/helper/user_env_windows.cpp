/*
 * Reads the environment and the fallback folders through the wide Windows calls and converts the
 * results with narrow.
 */
#include <windows.h>

#include <string>

#include "base/strings.h"
#include "helper/user_env.h"
#include "helper/fs_path.h"

namespace ombrix::helper {

std::string userEnv(const char* name) {
  std::wstring wname = widen(name);
  // This size counts the terminating null and the second call's does not: "abc" gives 4, then 3,
  // hence the resize.
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), v.data(), n);
  v.resize(n);
  return narrow(v);
}

std::string fallbackAppDataFolder() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return ".";
  return narrow(std::wstring_view(buf, n));
}

std::string fallbackDesktopFolder() { return joinUnder(userEnv("USERPROFILE"), "Desktop"); }

}  // namespace ombrix::helper
