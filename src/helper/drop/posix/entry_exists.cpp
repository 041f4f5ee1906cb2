/*
 * Tells whether a name is occupied, a dangling link included because lstat does not follow it; a
 * missing path or a non-folder parent counts as free.
 */
#include <sys/stat.h>

#include <cerrno>

#include "helper/drop/entry_exists.h"
#include "platform/sys_error.h"

namespace ombrix::helper {

Result<bool> entryExists(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return fail(platform::systemError("lstat " + path, errno));
}

}  // namespace ombrix::helper
