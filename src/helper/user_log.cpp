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
  if (file_.isOpen()) (void)file_.write(line);  // a full disk must not stop the helper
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
  auto log = std::make_shared<userLogger>(std::move(file), clock);
  return {log, [log] { log->close(); }};
}

}  // namespace ombrix::helper
