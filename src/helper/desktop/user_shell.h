// What the helper asks of the user's desktop shell for drops and the outbox; fakes in tests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "platform/process.h"

namespace ombrix::helper {

class userShell {
 public:
  virtual ~userShell() = default;
  // The known Desktop folder; none when the system cannot name it.
  virtual std::optional<std::string> knownDesktop() = 0;
  // The window in front, as its handle's number; none when no window is.
  virtual std::optional<uint64_t> foregroundWindow() = 0;
  // The helper's PowerShell runner: standard output only, no window.
  virtual platform::runResult powershell(const Context& ctx, std::string_view script) = 0;
  // Starts explorer.exe with this exact command line; does not wait.
  virtual Status startExplorer(const std::string& commandLine) = 0;
  // Whether path names an existing folder.
  virtual bool isFolder(const std::string& path) = 0;
};

// The real one: the Windows shell, or the Linux stand-ins (no known folder, no window in front,
// programs not found).
std::unique_ptr<userShell> platformUserShell();

}  // namespace ombrix::helper
