/*
 * Opens helper.log in order: make the folder, move an oversized log aside, create the file, open
 * it for appending, then hand it to a logger whose close function is returned with it.
 */
#include "helper/user_log.h"

#include <utility>

#include "helper/fs_path.h"
#include "platform/files.h"
#include "helper/private_files.h"

namespace ombrix::helper {

openedLog openUserLogger(const std::string& folder, const Clock& clock) {
  (void)makePrivateFolder(folder);  // a failure shows when the file is opened
  std::string path = platform::joinPath(folder, "helper.log");
  if (auto size = platform::fileSize(path); size && *size > kHelperLogLimit)
    (void)platform::renameReplace(path, path + ".1");
  // Stays unopened if either step below fails, and the logger is built all the same.
  platform::appendFile file;
  if (touchPrivateFile(path)) {
    if (auto f = platform::appendFile::open(path)) file = std::move(*f);
  }
  auto size = platform::fileSize(path);
  // Starts from the bytes already in the file, so they count towards the limit.
  logRotation rotation{path, kHelperLogLimit, size ? *size : 0, touchPrivateFile};
  auto log = std::make_shared<lineLogger>(std::move(file), std::move(rotation), nullptr, clock);
  return {log, [log] { log->close(); }};
}

}  // namespace ombrix::helper
