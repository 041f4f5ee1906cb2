// helper.log: the helper's own log beside helper.json, never copied to standard output.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/logger.h"
#include "platform/append_file.h"

namespace ombrix::helper {

inline constexpr uint64_t kHelperLogLimit = 2097152;  // 2 MiB: a file of exactly this size stays

// The file a running helper moves aside once it has grown past its limit.
struct userLogRotation {
  std::string path;
  uint64_t limit = kHelperLogLimit;
  uint64_t size = 0;  // what the file holds
};

// Lines of "YYYY/MM/DD HH:MM:SS message" in local time, each written whole; a closed file discards.
class userLogger final : public Logger {
 public:
  userLogger(platform::appendFile file, const Clock& clock) : file_(std::move(file)), clock_(clock) {}
  userLogger(platform::appendFile file, userLogRotation rotation, const Clock& clock)
      : file_(std::move(file)), rotation_(std::move(rotation)), clock_(clock) {}
  void writeLine(std::string_view message) override;
  void close();

 private:
  void rotateLocked();

  std::mutex mu_;
  platform::appendFile file_;
  std::optional<userLogRotation> rotation_;
  const Clock& clock_;
};

struct openedUserLog {
  std::shared_ptr<userLogger> log;
  std::function<void()> close;
};

// Makes folder (0700), moves helper.log to helper.log.1 when it is above the limit, opens helper.log
// for appending (0600). When it cannot be opened, the logger discards everything. A helper that runs
// on moves the file aside the same way once it has written it past the limit.
openedUserLog openUserLogger(const std::string& folder, const Clock& clock = SystemClock::instance());

}  // namespace ombrix::helper
