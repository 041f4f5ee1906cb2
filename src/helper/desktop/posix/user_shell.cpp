// The Linux stand-ins: no known-folder lookup (the Desktop is "Desktop" under USERPROFILE or the
// home), no window is ever in front, and neither PowerShell nor Explorer exists.
#include <sys/stat.h>

#include "helper/desktop/user_shell.h"
#include "platform/powershell.h"

namespace ombrix::helper {
namespace {

class posixShell final : public userShell {
 public:
  std::optional<std::string> knownDesktop() override { return std::nullopt; }
  std::optional<uint64_t> foregroundWindow() override { return std::nullopt; }
  platform::runResult powershell(const Context& ctx, std::string_view script) override {
    return platform::hiddenPowerShell(ctx, script);
  }
  Status startExplorer(const std::string&) override { return fail("start explorer.exe: not on this system"); }
  bool isFolder(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
};

}  // namespace

std::unique_ptr<userShell> platformUserShell() { return std::make_unique<posixShell>(); }

}  // namespace ombrix::helper
