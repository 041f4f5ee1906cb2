// Paths inside the helper are UTF-8; std::filesystem gets them in the system's form through
// platform::toPath and platform::fromPath.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "helper/drop/drop_session.h"
#include "platform/path.h"

namespace ombrix::helper {

// The folder part: everything before the last separator.
inline std::string parentOf(std::string_view path) {
  size_t cut = path.find_last_of(std::string_view("/\\", kPathSeparator == '\\' ? 2 : 1));
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut));
}

}  // namespace ombrix::helper
