/*
 * Builds the texts only; running them is left to the caller.
 */
#include "helper/desktop/shell_texts.h"

namespace ombrix::helper {

// A window that throws is skipped, and the search goes on.
std::string folderOfWindowScript(uint64_t hwnd) {
  return "\n$h = " + std::to_string(hwnd) +
         "\nforeach ($w in (New-Object -ComObject Shell.Application).Windows()) {\n"
         "  try { if ($w.HWND -eq $h) { $w.Document.Folder.Self.Path; break } } catch {}\n}";
}

std::string revealCommandLine(const std::string& path) { return "explorer.exe /select,\"" + path + "\""; }

}  // namespace ombrix::helper
