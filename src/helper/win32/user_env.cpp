/*
 * Supplies the environment lookup and the fallback folders on Windows.
 */
#include <windows.h>

#include <string>

#include "base/strings.h"
#include "helper/user_env.h"
#include "helper/fs_path.h"
#include "platform/files.h"
#include "platform/environment.h"

namespace ombrix::helper {

std::string userEnv(const char* name) { return platform::environmentVariable(name); }

std::string fallbackAppDataFolder() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  // On success n is the length without the null; a larger n is the size needed, with no usable
  // path in buf, so the current folder is used.
  if (n == 0 || n > MAX_PATH + 1) return ".";
  return narrow(std::wstring_view(buf, n));
}

std::string fallbackDesktopFolder() { return platform::joinPath(userEnv("USERPROFILE"), "Desktop"); }

}  // namespace ombrix::helper
