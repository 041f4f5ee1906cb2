// Linux stand-ins: a box without a cursor, monitors, controllers or a picture wallpaper answers as such;
// links open through xdg-open, started directly with the link as its one argument, never through a shell.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/task_group.h"
#include "helper/desktop/desktop_platform.h"
#include "platform/scoped.h"
#include "platform/sys_error.h"

extern char** environ;

namespace ombrix::helper {

namespace {

Status openWithXdgOpen(const std::string& link) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // only the standard streams go with it
  char program[] = "xdg-open";
  char* argv[] = {program, const_cast<char*>(link.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(platform::systemError("start xdg-open", rc));
  // Like ShellExecuteW, the call returns once the opener runs; the exit is collected in the background,
  // by a task of the process that a process ending first does not wait for.
  auto reap = [pid](const Context& ctx) {
    platform::scopedFd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    platform::scopedFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (exited && wake) {
      auto woken = ctx.onCancel([w = wake.get()] {
        uint64_t one = 1;
        (void)!::write(w, &one, sizeof one);
      });
      pollfd p[2] = {{exited.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      while (::poll(p, 2, -1) < 0 && errno == EINTR) {
      }
      if (p[0].revents == 0) return;  // cancelled: the process ends before the opener
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  };
  if (!processTasks().spawn(reap)) reap(Context::background());
  return ok();
}

}  // namespace

desktopPlatform systemDesktop() {
  desktopPlatform p;
  p.cursorVisible = []() -> Result<bool> { return fail("GetCursorInfo: this system has no desktop cursor"); };
  p.screenSignature = [] { return std::string(); };
  p.refreshWallpaper = [] { return wallpaperOutcome{}; };
  p.xinputStates = platform::readXInputStates;
  p.openLink = openWithXdgOpen;
  return p;
}

}  // namespace ombrix::helper
