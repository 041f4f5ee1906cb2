// The open drops, kept in a file of the helper's private folder so that a helper started after one
// that ended (killed, or restarted by the agent) serves the same drops under the same ids: the Mac
// then continues a file it was sending from the bytes its partial file holds.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ombrix::helper {

inline constexpr const char* kDropStoreName = "drop-sessions.json";

struct storedDrop {
  std::string id;
  std::string dest;
  int64_t createdMs = 0;  // wall time, milliseconds since 1970
  std::string first;
  int64_t files = 0;
  std::map<std::string, std::string, std::less<>> names;  // requested -> final
  std::vector<std::string> landed;
  std::map<std::string, int64_t, std::less<>> completed;  // full path -> bytes
  bool operator==(const storedDrop&) const = default;
};

struct storedDrops {
  int64_t next = 0;  // the id counter when written: a later helper numbers on from it
  std::vector<storedDrop> drops;
  bool operator==(const storedDrops&) const = default;
};

// {"next":N,"drops":[{"id","dest","created","first","files","names":{requested:final},"landed":[...],
// "completed":{path:bytes}}]}
std::string encodeDrops(const storedDrops& d);
Result<storedDrops> decodeDrops(std::string_view text);

// The number of an id "d%d" (or "o%d"); 0 when it is not one.
int64_t idNumber(std::string_view id);

}  // namespace ombrix::helper
