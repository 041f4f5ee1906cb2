#include "shared/line_log.h"

#include <utility>

#include "base/secrets.h"
#include "base/timefmt.h"
#include "platform/files.h"

namespace ombrix {

lineLogger::lineLogger(platform::appendFile file, std::ostream* console, const Clock& clock)
    : file_(std::move(file)), console_(console), clock_(clock) {}

lineLogger::lineLogger(platform::appendFile file, logRotation rotation, std::ostream* console, const Clock& clock)
    : file_(std::move(file)), rotation_(std::move(rotation)), console_(console), clock_(clock) {}

void lineLogger::writeLine(std::string_view message) {
  // Errors and requests may carry credentials (a feed address with its password, a token).
  std::string line = formatLogLine(clock_.wallNow(), hideSecrets(message));
  std::lock_guard lock(mu_);
  // A full disk must not silence the console copy.
  // As at start: a file above the limit is moved aside before the next line goes in.
  if (rotation_ && file_.isOpen() && rotation_->size > rotation_->limit) rotateLocked();
  if (file_.isOpen() && file_.write(line) && rotation_) rotation_->size += line.size();
  if (console_) {
    console_->write(line.data(), static_cast<std::streamsize>(line.size()));
    console_->flush();
  }
}

void lineLogger::close() {
  std::lock_guard lock(mu_);
  file_.close();
}

// Closed first: Windows does not rename a file that is open without delete sharing. After a failed
// rename the same file goes on, tried again once another limit's worth has been written.
void lineLogger::rotateLocked() {
  file_.close();
  (void)platform::renameReplace(rotation_->path, rotation_->path + ".1");
  rotation_->size = 0;
  if (rotation_->prepare && !rotation_->prepare(rotation_->path)) return;
  if (auto f = platform::appendFile::open(rotation_->path)) file_ = std::move(*f);
}

}  // namespace ombrix
