// The Linux stand-ins: no known-folder lookup (the Desktop is "Desktop" under USERPROFILE or the
// home), no window is ever in front, and neither PowerShell nor Explorer exists.
#include <sys/stat.h>

#include "helper/desktop/user_shell.h"
#include "platform/powershell.h"

namespace ombrix::helper {

userShellOps systemUserShellOps() {
  userShellOps o;
  o.knownDesktop = [] { return std::optional<std::string>(); };
  o.foregroundWindow = [] { return std::optional<uint64_t>(); };
  o.powershell = [](const Context& ctx, std::string_view script) { return platform::hiddenPowerShell(ctx, script); };
  o.startExplorer = [](const std::string&) -> Status { return fail("start explorer.exe: not on this system"); };
  o.isFolder = [](const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  return o;
}

}  // namespace ombrix::helper
