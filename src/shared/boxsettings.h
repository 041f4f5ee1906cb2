// The box settings (settings.json), changed only through the API.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"

namespace ombrix {

struct boxSettings {
  int64_t UnpluggedSleepMinutes = 30;
};

// The only accepted sleep times, in minutes.
bool allowedSleepMinutes(int64_t minutes);

class settingsStore {
 public:
  // Loads path (normally settings.json in the data directory).
  explicit settingsStore(std::string path);
  boxSettings get();
  Status set(int64_t minutes);
  const std::string& path() const { return path_; }
  // Why the file found at start was not used (empty when it was, or when there was none).
  const std::string& loadProblem() const { return loadProblem_; }

 private:
  std::string loadProblem_;
  std::mutex mu_;
  std::string path_;
  boxSettings cur_;
};

std::unique_ptr<settingsStore> newSettingsStore();

}  // namespace ombrix
