#include "platform/registry.h"

#include <cerrno>

#include "platform/sys_error.h"

namespace ombrix::platform {

// No registry: every key is missing, as a key that was never written is on Windows.
bool registryKeyReadable(const std::string&) { return false; }

Result<std::vector<std::string>> registrySubkeys(const std::string& path) {
  return fail(systemError("open registry key " + path, ENOENT));
}

Result<std::string> registryString(const std::string& path, const std::string&) {
  return fail(systemError("open registry key " + path, ENOENT));
}

}  // namespace ombrix::platform
