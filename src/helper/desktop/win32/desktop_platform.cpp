// The desktop through user32 (loaded by name) and shell32; the controllers through the shared reading.
#include <windows.h>
#include <shellapi.h>

#include <vector>

#include <fmt/format.h>

#include "base/strings.h"
#include "helper/desktop/desktop_platform.h"
#include "platform/sys_error.h"
#include "platform/win32/module_function.h"

namespace ombrix::helper {

namespace {

using platform::loadedFunction;

// Members are initialized in the order they are declared, so user32 has to stay ahead of the
// functions looked up in it.
struct user32Calls {
  HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  loadedFunction<decltype(&::GetCursorInfo)> getCursorInfo{user32, "GetCursorInfo"};
  loadedFunction<decltype(&::SystemParametersInfoW)> systemParametersInfoW{user32, "SystemParametersInfoW"};
  loadedFunction<decltype(&::EnumDisplayMonitors)> enumDisplayMonitors{user32, "EnumDisplayMonitors"};
  loadedFunction<decltype(&::GetMonitorInfoW)> getMonitorInfoW{user32, "GetMonitorInfoW"};
};

const user32Calls& user32() { return platform::loadedOnce<user32Calls>(); }

Result<bool> cursorVisible() {
  if (!user32().getCursorInfo) return fail("GetCursorInfo: not available");
  CURSORINFO info{};
  // Windows checks this size and fails the call when it is not set.
  info.cbSize = sizeof info;
  if (!user32().getCursorInfo(&info)) return fail(platform::lastSystemError(""));
  // A program can also hide the cursor by setting none, which leaves the showing flag on with a
  // null handle, so both are tested.
  return (info.flags & CURSOR_SHOWING) != 0 && info.hCursor != nullptr;
}

// The enumeration callback adds each monitor to the list its LPARAM points to.
BOOL CALLBACK collectMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM into) {
  // The larger EX structure, announced by its size, is what makes the call fill in the device
  // name.
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (user32().getMonitorInfoW(monitor, &info)) {
    reinterpret_cast<std::vector<std::string>*>(into)->push_back(
        fmt::format("{} {}x{}", narrow(info.szDevice), info.rcMonitor.right - info.rcMonitor.left,
                    info.rcMonitor.bottom - info.rcMonitor.top));
  }
  // TRUE keeps the enumeration going, even past a monitor that could not be read.
  return TRUE;
}

// Gives entries such as "name 1920x1080" joined with ", ". screenKey() splits on exactly that
// separator and on the first space, so the two must change together.
std::string screenSignature() {
  // Both functions are tested here because the callback calls getMonitorInfoW without a test of
  // its own.
  if (!user32().enumDisplayMonitors || !user32().getMonitorInfoW) return "";
  std::vector<std::string> monitors;
  user32().enumDisplayMonitors(nullptr, nullptr, collectMonitor, reinterpret_cast<LPARAM>(&monitors));
  std::string joined;
  for (const auto& m : monitors) {
    if (!joined.empty()) joined += ", ";
    joined += m;
  }
  return joined;
}

bool fileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Reads the current wallpaper path and sets the same path again, which makes Windows apply the
// picture anew.
wallpaperOutcome refreshWallpaper() {
  if (!user32().systemParametersInfoW) return {"", fail("SystemParametersInfoW: not available")};
  std::vector<wchar_t> buf(1024, L'\0');
  if (!user32().systemParametersInfoW(SPI_GETDESKWALLPAPER, UINT(buf.size()), buf.data(), 0)) {
    return {"", fail(platform::lastSystemError(""))};
  }
  std::wstring path(buf.data());
  // No picture is set, for example with a plain colour: a success with nothing to apply.
  if (path.empty()) return {"", ok()};
  if (!fileExists(path)) {
    // When the original file is gone, the copy Windows keeps in the user's profile takes its
    // place; if that is missing too, the error carries the original path.
    const wchar_t* appdata = _wgetenv(L"APPDATA");
    std::wstring copy = std::wstring(appdata ? appdata : L"") + L"\\Microsoft\\Windows\\Themes\\TranscodedWallpaper";
    if (!appdata || !*appdata || !fileExists(copy)) {
      return {narrow(path), fail("the wallpaper file is gone and Windows has no copy of it")};
    }
    path = copy;
  }
  // The flags store the setting in the user's profile and tell running programs about the change.
  if (!user32().systemParametersInfoW(SPI_SETDESKWALLPAPER, 0, path.data(), SPIF_UPDATEINIFILE | SPIF_SENDCHANGE)) {
    return {narrow(path), fail(platform::lastSystemError(""))};
  }
  return {narrow(path), ok()};
}

Status openLink(const std::string& link) {
  std::wstring wide = widen(link);
  auto rc = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success as a value above 32. Its "no association" code is its own and is
  // mapped to the matching system error; the others are passed on as they are.
  if (rc <= 32) return fail(platform::systemError("open link", int(rc == SE_ERR_NOASSOC ? ERROR_NO_ASSOCIATION : rc)));
  return ok();
}

}  // namespace

desktopPlatform systemDesktop() {
  desktopPlatform p;
  p.cursorVisible = cursorVisible;
  p.screenSignature = screenSignature;
  p.refreshWallpaper = refreshWallpaper;
  p.xinputStates = platform::readXInputStates;
  p.openLink = openLink;
  return p;
}

}  // namespace ombrix::helper
