/*
 * Finds the running program's path through the /proc/self/exe link, and its process id.
 */
#include "platform/process.h"

#include <unistd.h>

#include "platform/sys_error.h"

namespace ombrix::platform {

Result<std::string> ownExecutablePath() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return fail(lastSystemError("readlink /proc/self/exe"));
  // readlink adds no NUL; its count alone tells where the path ends.
  buf.resize(static_cast<size_t>(n));
  return buf;
}

uint32_t ownProcessId() { return static_cast<uint32_t>(::getpid()); }

}  // namespace ombrix::platform
