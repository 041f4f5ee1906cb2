#include "helper/user_log.h"

#include <utility>

#include "base/secrets.h"
#include "base/timefmt.h"
#include "helper/fs_path.h"
#include "helper/private_files.h"

namespace ombrix::helper {

void userLogger::writeLine(std::string_view message) {
  std::string line = formatLogLine(clock_.wallNow(), hideSecrets(message));  // an address may carry a password
  std::lock_guard lock(mu_);
  // As at start: a file above the limit is moved aside before the next line goes in.
  if (rotation_ && file_.isOpen() && rotation_->size > rotation_->limit) rotateLocked();
  // A full disk must not stop the helper.
  if (file_.isOpen() && file_.write(line) && rotation_) rotation_->size += line.size();
}

// Closed first: Windows does not rename a file that is open without delete sharing. After a failed
// rename the same file goes on, tried again once another limit's worth has been written.
void userLogger::rotateLocked() {
  file_.close();
  (void)platform::renameReplace(rotation_->path, rotation_->path + ".1");
  rotation_->size = 0;
  if (touchPrivateFile(rotation_->path)) {
    if (auto f = platform::appendFile::open(rotation_->path)) file_ = std::move(*f);
  }
}

void userLogger::close() {
  std::lock_guard lock(mu_);
  file_.close();
}

openedUserLog openUserLogger(const std::string& folder, const Clock& clock) {
  (void)makePrivateFolder(folder);  // a failure shows when the file is opened
  std::string path = joinUnder(folder, "helper.log");
  if (auto size = platform::fileSize(path); size && *size > kHelperLogLimit)
    (void)platform::renameReplace(path, path + ".1");
  platform::appendFile file;
  if (touchPrivateFile(path)) {
    if (auto f = platform::appendFile::open(path)) file = std::move(*f);
  }
  auto size = platform::fileSize(path);
  auto log = std::make_shared<userLogger>(std::move(file), userLogRotation{path, kHelperLogLimit, size ? *size : 0}, clock);
  return {log, [log] { log->close(); }};
}

}  // namespace ombrix::helper
