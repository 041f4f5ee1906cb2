#include <sys/stat.h>

#include <cerrno>

#include "helper/entry_exists.h"

namespace ombrix::helper {

// Anything but "not there" counts as there: a name that cannot be looked at is not handed out.
bool entryExists(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR;
}

}  // namespace ombrix::helper
