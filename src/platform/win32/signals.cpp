#include "platform/signals.h"

#include <windows.h>

#include <atomic>

namespace ombrix::platform {

namespace {
std::atomic<signalWatch::native*> gWatch{nullptr};
}  // namespace

struct signalWatch::native {
  CancelFunc cancel;
  HANDLE released = nullptr;  // set by stop(): a held termination handler may return
  bool stopped = false;
};

namespace {
BOOL WINAPI onConsoleEvent(DWORD type) {
  signalWatch::native* n = gWatch.load();
  if (!n) return FALSE;
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      n->cancel();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      n->cancel();
      // Returning would let the system end the process at once.
      WaitForSingleObject(n->released, INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}
}  // namespace

signalWatch::signalWatch(const Context& parent) : ctx_(Context::background()), n_(std::make_unique<native>()) {
  auto [ctx, cancel] = withCancel(parent);
  ctx_ = ctx;
  cancel_ = cancel;
  n_->cancel = cancel;
  n_->released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gWatch.store(n_.get());
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void signalWatch::stop() {
  if (n_->stopped) return;
  n_->stopped = true;
  gWatch.store(nullptr);
  // A handler held for a termination event returns now, and the system ends the process. It is let go
  // before the handler is removed: the removal waits for the handlers being called to return.
  if (n_->released) SetEvent(n_->released);
  SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

signalWatch::~signalWatch() {
  stop();
  // The native record stays alive: a handler thread may still hold it.
  n_.release();
}

}  // namespace ombrix::platform
