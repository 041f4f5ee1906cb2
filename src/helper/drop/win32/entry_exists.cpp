#include <windows.h>

#include "helper/drop/entry_exists.h"
#include "platform/path.h"
#include "platform/sys_error.h"

namespace ombrix::helper {

// The attributes of a link are its own; the link is not followed.
Result<bool> entryExists(const std::string& path) {
  if (GetFileAttributesW(platform::toPath(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  DWORD e = GetLastError();
  if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return false;
  return fail(platform::systemError("GetFileAttributes " + path, static_cast<int>(e)));
}

}  // namespace ombrix::helper
