// The host's own log, "host.log" in its data folder.
#pragma once

#include <mutex>
#include <string>

#include "base/logger.h"
#include "platform/append_file.h"

namespace ombrix::host {

class hostLog final : public Logger {
 public:
  // Opens (or creates) the log, moving a log above 2 MiB aside to its ".1" name first.
  static Result<std::unique_ptr<hostLog>> open(const std::string& path);
  void writeLine(std::string_view message) override;
  // The last n lines.
  std::string tail(size_t n);

 private:
  hostLog(std::string path, platform::appendFile f) : path_(std::move(path)), file_(std::move(f)) {}
  std::string path_;
  std::mutex mu_;
  platform::appendFile file_;
};

}  // namespace ombrix::host
