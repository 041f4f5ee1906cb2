#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "helper/watch_parent.h"
#include "platform/scoped.h"

namespace ombrix::helper {

void watchParent(int64_t pid, const std::function<void()>& onExit) {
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
  pollfd p{fd.get(), POLLIN, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  fd.reset();
  onExit();
}

}  // namespace ombrix::helper
