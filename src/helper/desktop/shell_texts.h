// The exact texts the helper hands to the shell.
#pragma once

#include <cstdint>
#include <string>

namespace ombrix::helper {

// Prints the folder of the Explorer window whose handle is hwnd.
std::string folderOfWindowScript(uint64_t hwnd);
// explorer.exe /select,"path"
std::string revealCommandLine(const std::string& path);

}  // namespace ombrix::helper
