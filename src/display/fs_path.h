// Paths are UTF-8 inside the agent; std::filesystem gets them as UTF-16 on Windows.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/strings.h"

namespace ombrix::display {

inline std::filesystem::path fsPath(std::string_view utf8) {
#ifdef _WIN32
  return std::filesystem::path(widen(utf8));
#else
  return std::filesystem::path(std::string(utf8));
#endif
}

inline std::string utf8Path(const std::filesystem::path& p) {
#ifdef _WIN32
  return narrow(p.native());
#else
  return p.native();
#endif
}

}  // namespace ombrix::display
