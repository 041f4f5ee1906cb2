#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "helper/watch_parent.h"
#include "platform/scoped.h"

namespace ombrix::helper {

void watchParent(const Context& ctx, int64_t pid, const std::function<void()>& onExit) {
  if (pid < 1 || pid > INT32_MAX) return;
  bool ourParent = ::getppid() == static_cast<pid_t>(pid);
  platform::scopedFd fd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
  if (!fd) return;
  // A parent that ended before the pidfd was opened has left this process to another parent; its
  // pid may already name someone else.
  if (ourParent && ::getppid() != static_cast<pid_t>(pid)) {
    fd.reset();
    onExit();
    return;
  }
  platform::scopedFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return;
  auto woken = ctx.onCancel([w = wake.get()] {
    uint64_t one = 1;
    (void)!::write(w, &one, sizeof one);
  });
  pollfd p[2] = {{fd.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
  while (::poll(p, 2, -1) < 0 && errno == EINTR) {
  }
  woken.reset();
  if (p[1].revents != 0 || ctx.cancelled()) return;
  fd.reset();
  onExit();
}

}  // namespace ombrix::helper
