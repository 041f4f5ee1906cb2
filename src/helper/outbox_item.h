// One outbox batch: what the user sent to the Mac, as paths and sizes; nothing is copied.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"

namespace ombrix::helper {

struct outboxFile {
  std::string Path;  // the top-level name, then "/" and the path below it
  int64_t Size = 0;
};

struct outboxItem {
  std::string ID;
  TimePoint Created{};
  MonoTime queued{};  // for the age; Created is only shown
  std::vector<outboxFile> Files;
  std::vector<std::string> Dirs;
  int64_t Total = 0;
  std::map<std::string, std::string> abs;  // relative path -> full path on the box
};

// Walks the paths (folders in ascending name order, each folder's contents right after it); a path
// that does not exist fails the whole item. Links and devices inside folders are left out.
Result<outboxItem> buildOutboxItem(const std::vector<std::string>& paths, TimePoint wall, MonoTime mono);
// {"id","created","files","dirs","total_bytes"}; "files" and "dirs" are null when empty.
json::value outboxItemJSON(const outboxItem& item);

}  // namespace ombrix::helper
