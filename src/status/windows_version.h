// The one-line description of the box's operating system, as the report and the box information show it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ombrix::status {

// The values of HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion; a value that cannot be read is empty.
struct windowsVersionValues {
  std::string ProductName;
  std::string DisplayVersion;
  std::string CurrentBuildNumber;
};

// "Windows" when the key cannot be opened (none); otherwise "PRODUCT DISPLAY (build BUILD)" trimmed,
// with "Windows 10" read as "Windows 11" from build 22000 on (Windows 11 kept the old product name).
std::string windowsVersionText(const std::optional<windowsVersionValues>& values);

// Linux stand-in: PRETTY_NAME of an os-release text, else NAME and VERSION, else "Linux"; never a
// Windows name, so nobody mistakes a test box for a Windows one.
std::string linuxSystemDescription(std::string_view osRelease);

// Windows: the registry through windowsVersionText. Linux: linuxSystemDescription of /etc/os-release.
std::string windowsVersion();

}  // namespace ombrix::status
