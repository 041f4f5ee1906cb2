#include "shared/boxsettings.h"

#include <fmt/format.h>

#include "base/json.h"
#include "platform/file.h"
#include "shared/config.h"
#include "platform/files.h"

namespace ombrix {

bool allowedSleepMinutes(int64_t minutes) {
  switch (minutes) {
    case 0:
    case 5:
    case 15:
    case 30:
    case 60:
    case 120:
      return true;
    default:
      return false;
  }
}

namespace {

constexpr const char* kSleepKey = "unplugged_sleep_minutes";

}  // namespace

settingsStore::settingsStore(std::string path) : path_(std::move(path)) {
  auto text = platform::readFile(path_);
  if (!text) {
    if (!platform::openFile::missingFileError(text.error())) loadProblem_ = "cannot read " + path_ + ": " + text.error().text();
    return;
  }
  auto doc = json::parse(*text);
  if (!doc) {
    loadProblem_ = path_ + " is not valid JSON: " + doc.error().text();
    return;
  }
  if (!(doc->is_object() || doc->is_null())) {
    loadProblem_ = path_ + " does not hold a JSON object";
    return;
  }
  int64_t minutes = 0;  // a file without the member means "never"
  if (doc->is_object()) {
    if (auto st = json::readInt(doc->get_object(), kSleepKey, minutes); !st) {
      loadProblem_ = path_ + ": " + st.error().text();
      return;
    }
  }
  if (!allowedSleepMinutes(minutes)) {
    loadProblem_ = fmt::format("{}: {} {} is not one of 0, 5, 15, 30, 60, 120", path_, kSleepKey, minutes);
    return;
  }
  cur_.UnpluggedSleepMinutes = minutes;
}

boxSettings settingsStore::get() {
  std::lock_guard lock(mu_);
  return cur_;
}

Status settingsStore::set(int64_t minutes) {
  std::lock_guard lock(mu_);
  json::object obj;
  obj[kSleepKey] = minutes;
  // Replaced through a temporary file so a crash or a full disk never leaves a truncated file.
  if (auto st = platform::writeFileAtomic(path_, json::encodeIndent(obj, "  ")); !st) return st;
  cur_.UnpluggedSleepMinutes = minutes;
  return ok();
}

std::unique_ptr<settingsStore> newSettingsStore() {
  return std::make_unique<settingsStore>(platform::joinPath(dataDir(), "settings.json"));
}

}  // namespace ombrix
