// The "Send to" side: the short-lived sendto command, its message box, and the Explorer shortcut the
// helper writes at every start.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "helper/desktop/user_shell.h"

namespace ombrix::helper {

inline constexpr const char* kNoFilesChosen = "no files were chosen";
inline constexpr const char* kNotRunningYet = "Ombrix is not running on this PC yet. Connect the Mac and try again.";
inline constexpr const char* kNotRunningNow =
    "Ombrix is not running on this PC right now. Connect the Mac and try again.";

// Hands the paths to the running helper's POST /outbox, as found in helper.json at infoPath.
// What the helper queued for the Mac.
struct queuedForMac {
  std::string id;
  size_t files = 0;
};
Result<queuedForMac> runSendTo(const Context& ctx, const std::vector<std::string>& paths, const std::string& infoPath);

// The failure of the sendto command, for the person who chose Send to: a message box captioned
// "Ombrix" on Windows, the text on standard error on Linux.
void showError(const std::string& text);

struct sendToSetup {
  std::function<Result<std::string>()> ownExecutable;
  std::string appData;  // APPDATA
  userShellOps shell;
};

// The PowerShell script that writes the shortcut at lnkPath starting exePath's sendto through conhost.
std::string sendToShortcutScript(const std::string& lnkPath, const std::string& exePath);
// Writes "Mac (Ombrix).lnk" into %APPDATA%\Microsoft\Windows\SendTo when that folder exists.
void installSendTo(const Context& ctx, Logger& log, const sendToSetup& setup);

}  // namespace ombrix::helper
