#include <windows.h>

#include "helper/watch_parent.h"
#include "platform/scoped.h"

namespace ombrix::helper {

void watchParent(const Context& ctx, int64_t pid, const std::function<void()>& onExit) {
  if (pid < 1 || pid > 0xFFFFFFFFll) return;
  platform::scopedHandle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (!process.valid()) return;
  platform::scopedHandle wake(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!wake.valid()) return;
  auto woken = ctx.onCancel([w = wake.get()] { SetEvent(w); });
  HANDLE both[2] = {process.get(), wake.get()};
  DWORD got = WaitForMultipleObjects(2, both, FALSE, INFINITE);
  woken.reset();
  if (got != WAIT_OBJECT_0 || ctx.cancelled()) return;
  process.reset();
  onExit();
}

}  // namespace ombrix::helper
