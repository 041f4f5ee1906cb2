/*
 * Waits without a time limit on a handle to the process, closes it, then calls onExit on the same
 * thread.
 */
#include <windows.h>

#include "helper/watch_parent.h"
#include "platform/scoped.h"

namespace ombrix::helper {

void watchParent(int64_t pid, const std::function<void()>& onExit) {
  // A pid above 32 bits would be cut by the DWORD cast and could name another process.
  if (pid < 1 || pid > 0xFFFFFFFFll) return;
  platform::scopedHandle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (!process.valid()) return;
  WaitForSingleObject(process.get(), INFINITE);
  process.reset();
  onExit();
}

}  // namespace ombrix::helper
