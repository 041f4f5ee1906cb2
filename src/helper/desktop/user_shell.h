// What the helper asks of the user's desktop shell for drops and the outbox; filled by tests as they need.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "platform/process.h"

namespace ombrix::helper {

struct userShellOps {
  // The known Desktop folder; none when the system cannot name it.
  std::function<std::optional<std::string>()> knownDesktop;
  // The window in front, as its handle's number; none when no window is.
  std::function<std::optional<uint64_t>()> foregroundWindow;
  // The helper's PowerShell runner: standard output only, no window.
  std::function<platform::runResult(const Context& ctx, std::string_view script)> powershell;
  // Starts explorer.exe with this exact command line; does not wait.
  std::function<Status(const std::string& commandLine)> startExplorer;
  // Whether path names an existing folder.
  std::function<bool(const std::string& path)> isFolder;
};

// The real one: the Windows shell, or the Linux stand-ins (no known folder, no window in front,
// programs not found).
userShellOps systemUserShellOps();

}  // namespace ombrix::helper
