// Paths are UTF-8 text inside the agent. This is the one place where they become the system's own
// form: UTF-16 on Windows (so no code page ever sees them), the bytes themselves on Linux.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ombrix::platform {

// The system's path for UTF-8 text; c_str() is what the wide Windows calls take.
std::filesystem::path toPath(std::string_view utf8);
// UTF-8 text for a path the system gave us.
std::string fromPath(const std::filesystem::path& p);

}  // namespace ombrix::platform
