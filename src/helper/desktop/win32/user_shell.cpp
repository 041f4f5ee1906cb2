/*
 * Fills the shell operations with calls to Windows itself, converting between the UTF-8 strings of
 * the helper and the wide strings of the API. The functions share no state, so they can be called
 * in any order.
 */
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <system_error>
#include <vector>

#include "base/strings.h"
#include "helper/desktop/user_shell.h"
#include "platform/powershell.h"
#include "platform/path.h"
#include "platform/scoped.h"
#include "platform/sys_error.h"

namespace ombrix::helper {
namespace {

std::optional<std::string> knownDesktop() {
  PWSTR path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &path);
  std::optional<std::string> out;
  if (SUCCEEDED(hr) && path) out = narrow(path);
  CoTaskMemFree(path);  // freed whether or not the call succeeded
  return out;
}

std::optional<uint64_t> foregroundWindow() {
  HWND w = GetForegroundWindow();
  // No window may be in front for a moment, such as while focus moves from one to another.
  if (!w) return std::nullopt;
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(w));
}

Status startExplorer(const std::string& commandLine) {
  std::wstring line = widen(commandLine);
  // CreateProcessW may write into the command line, so it gets a buffer of its own, ended by a
  // zero.
  std::vector<wchar_t> buf(line.begin(), line.end());
  buf.push_back(L'\0');
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, buf.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return fail(platform::lastSystemError("start explorer.exe"));
  }
  // Closing both handles only gives up access to them; Explorer runs on.
  platform::scopedHandle process(pi.hProcess);
  platform::scopedHandle thread(pi.hThread);
  return ok();
}

bool isFolder(const std::string& path) {
  DWORD a = GetFileAttributesW(platform::toPath(path).c_str());
  // The invalid value has every bit set, the directory bit included, so it must be ruled out
  // first.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

userShellOps systemUserShellOps() {
  userShellOps o;
  o.knownDesktop = knownDesktop;
  o.foregroundWindow = foregroundWindow;
  o.powershell = [](const Context& ctx, std::string_view script) { return platform::hiddenPowerShell(ctx, script); };
  o.startExplorer = startExplorer;
  o.isFolder = isFolder;
  return o;
}

}  // namespace ombrix::helper
