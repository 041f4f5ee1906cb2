// One file drop: where it lands, the final names of its top-level items, and the mapping of the
// Mac's paths onto the destination folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "helper/drop/names.h"

namespace ombrix::helper {

inline constexpr const char* kEmptyPath = "empty path";
inline constexpr const char* kUnknownItem = "unknown item";
inline constexpr const char* kBadPath = "bad path";

// The platform's path separator.
inline constexpr char kPathSeparator = static_cast<char>(std::filesystem::path::preferred_separator);

struct dropSession {
  std::string dest;
  std::map<std::string, std::string, std::less<>> names;  // requested -> final
  MonoTime created{};
  TimePoint createdWall{};  // the same moment on the wall clock, which a later helper can compare with
  std::string first;
  int64_t files = 0;
  nameClaim claim;  // the final names, held from other drops into dest while this one lives
  std::set<std::string> landed;  // top-level files this drop has put in place (under the helper's mu)
  std::map<std::string, int64_t, std::less<>> completed;  // full path -> bytes of each file put in place from pieces (mu)

  // Chooses the final names of the requested top-level names, in order; returns them, or why one
  // could not be chosen.
  Result<std::vector<std::string>> announce(const std::vector<std::string>& requested, nameChooser& chooser);
  // The destination path of a path the Mac sent ("item/sub/file", backslashes allowed): the final
  // name of its first element, then each further element cleaned. Fails with "empty path",
  // "unknown item" or "bad path".
  Result<std::string> target(std::string_view path) const;
  // Whether a path the Mac sent names a top-level item itself rather than something inside one.
  static bool topLevel(std::string_view path) { return path.find_first_of("/\\") == std::string_view::npos; }
};

}  // namespace ombrix::helper
