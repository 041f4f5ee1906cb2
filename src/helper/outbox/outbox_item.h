// One outbox batch: what the user sent to the Mac, as paths and sizes; nothing is copied.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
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
  // Top-level name -> the sent path. A listed file is opened from there down, no link followed below it.
  std::map<std::string, std::string> roots;
  // Entries inside sent folders that could not be listed ("path: why"), the first kMaxLeftOutNotes.
  std::vector<std::string> leftOut;
  size_t leftOutCount = 0;
};

inline constexpr size_t kMaxLeftOutNotes = 20;

// Where a listed file is: the path that was sent and the names below it (empty for a sent file).
struct servedPath {
  std::string root;
  std::vector<std::string> below;
};

// Walks the paths (folders in ascending name order, each folder's contents right after it); a path
// that does not exist, or a drive's root, fails the whole item. Links and devices inside folders are
// left out, and so are entries whose listed path could not name them (see leftOut).
Result<outboxItem> buildOutboxItem(const std::vector<std::string>& paths, TimePoint wall, MonoTime mono);
// The way to the file listed under rel; nullopt when rel lists no file of the item.
std::optional<servedPath> servedPathOf(const outboxItem& item, const std::string& rel);
// {"id","created","files","dirs","total_bytes"}; "files" and "dirs" are null when empty.
json::value outboxItemJSON(const outboxItem& item);

}  // namespace ombrix::helper
