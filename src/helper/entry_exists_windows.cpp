#include <windows.h>

#include "base/strings.h"
#include "helper/entry_exists.h"
#include "platform/path.h"

namespace ombrix::helper {

// The attributes of a link are its own; the link is not followed. Anything but "not there" counts as
// there: a name that cannot be looked at is not handed out.
bool entryExists(const std::string& path) {
  if (GetFileAttributesW(platform::toPath(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  DWORD e = GetLastError();
  return e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND;
}

}  // namespace ombrix::helper
