#include "core/log.h"

#include <iostream>
#include <utility>

#include "shared/config.h"
#include "platform/files.h"

namespace ombrix::core {

openedLog openLoggerAt(const std::string& path, uint64_t limit, std::ostream* console, const Clock& clock) {
  (void)platform::makeDirs(platform::dirName(path));
  if (auto size = platform::fileSize(path); size && *size > limit) {
    (void)platform::renameReplace(path, path + ".1");
  }
  platform::appendFile file;
  if (auto f = platform::appendFile::open(path)) file = std::move(*f);
  auto size = platform::fileSize(path);
  auto log = std::make_shared<lineLogger>(std::move(file), logRotation{path, limit, size ? *size : 0, {}}, console, clock);
  return {log, [log] { log->close(); }};
}

openedLog openLogger(bool console) {
  return openLoggerAt(platform::joinPath(dataDir(), "agent.log"), kAgentLogLimit, console ? &std::cout : nullptr);
}

}  // namespace ombrix::core
