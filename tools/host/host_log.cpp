/*
 * Appends stamped lines to a log file and reads its last lines back, both under one mutex, so a
 * read never meets a half-written line of this process.
 */
#include "host_log.h"

#include "base/timefmt.h"
#include "platform/files.h"

namespace ombrix::host {

namespace {
constexpr uint64_t kLogLimit = 2u << 20;
}

Result<std::unique_ptr<hostLog>> hostLog::open(const std::string& path) {
  // Moves the large file before opening, so that new lines go to a fresh one. An earlier ".1" is
  // replaced.
  if (auto size = platform::fileSize(path); size && *size > kLogLimit) (void)platform::renameReplace(path, path + ".1");
  auto f = platform::appendFile::open(path);
  if (!f) return fail(f.error());
  return std::unique_ptr<hostLog>(new hostLog(path, std::move(*f)));
}

void hostLog::writeLine(std::string_view message) {
  std::string line = formatLogStamp(SysClock::now()) + " " + std::string(message);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard lock(mu_);
  (void)file_.write(line);
}

std::string hostLog::tail(size_t n) {
  std::string text;
  {
    std::lock_guard lock(mu_);
    auto data = platform::readFile(path_);
    if (!data) return "";
    text = std::move(*data);
  }
  size_t end = text.size();
  if (end > 0 && text[end - 1] == '\n') end--;
  size_t pos = end;
  // Walks back from the end, ignoring the final newline. For "a\nb\nc\n" and n = 2 it stops just
  // after the newline that follows "a" and returns "b\nc\n".
  for (size_t lines = 0; pos > 0; pos--) {
    if (text[pos - 1] == '\n' && ++lines == n) break;
  }
  return n == 0 ? std::string() : text.substr(pos);
}

}  // namespace ombrix::host
