// The user's environment and folders as the helper sees them.
#pragma once

#include <string>

#include "base/error.h"

namespace ombrix::helper {

// An environment variable's value in UTF-8; empty when unset.
std::string userEnv(const char* name);
// Where the helper keeps helper.json and helper.log when LOCALAPPDATA is unset or empty: on Windows the
// system's temporary folder; on Linux the user's own runtime folder or home, never a shared /tmp
// where another user could make the folder first.
std::string fallbackAppDataFolder();
// The user's Desktop when the system cannot name it: "Desktop" under USERPROFILE (on Linux, under the
// home when USERPROFILE is unset).
std::string fallbackDesktopFolder();

// %LOCALAPPDATA%\Ombrix (or the fallback's "Ombrix").
std::string helperFolder();
// helper.json in helperFolder().
std::string helperInfoPath();

}  // namespace ombrix::helper
