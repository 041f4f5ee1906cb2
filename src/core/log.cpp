#include "core/log.h"

#include <iostream>
#include <utility>

#include "base/secrets.h"
#include "base/timefmt.h"
#include "shared/config.h"
#include "platform/files.h"

namespace ombrix::core {

lineLogger::lineLogger(platform::appendFile file, std::ostream* console, const Clock& clock)
    : file_(std::move(file)), console_(console), clock_(clock) {}

void lineLogger::writeLine(std::string_view message) {
  // Errors and requests may carry credentials (a feed address with its password, a token).
  std::string line = formatLogLine(clock_.wallNow(), hideSecrets(message));
  std::lock_guard lock(mu_);
  // A full disk must not silence the console copy.
  if (file_.isOpen()) (void)file_.write(line);
  if (console_) {
    console_->write(line.data(), static_cast<std::streamsize>(line.size()));
    console_->flush();
  }
}

void lineLogger::close() {
  std::lock_guard lock(mu_);
  file_.close();
}

openedLog openLoggerAt(const std::string& path, uint64_t limit, std::ostream* console, const Clock& clock) {
  (void)platform::makeDirs(platform::dirName(path));
  if (auto size = platform::fileSize(path); size && *size > limit) {
    (void)platform::renameReplace(path, path + ".1");
  }
  platform::appendFile file;
  if (auto f = platform::appendFile::open(path)) file = std::move(*f);
  auto log = std::make_shared<lineLogger>(std::move(file), console, clock);
  return {log, [log] { log->close(); }};
}

openedLog openLogger(bool console) {
  return openLoggerAt(platform::joinPath(dataDir(), "agent.log"), kAgentLogLimit, console ? &std::cout : nullptr);
}

}  // namespace ombrix::core
