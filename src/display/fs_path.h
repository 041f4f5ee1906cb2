// Paths are UTF-8 inside the agent; std::filesystem gets them in the system's form (platform/path.h).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/path.h"

namespace ombrix::display {

inline std::filesystem::path fsPath(std::string_view utf8) { return platform::toPath(utf8); }
inline std::string utf8Path(const std::filesystem::path& p) { return platform::fromPath(p); }

}  // namespace ombrix::display
