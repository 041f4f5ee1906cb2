#include "platform/spawned_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/environment.h"
#include "platform/program_search.h"
#include "platform/scoped.h"
#include "platform/sys_error.h"

extern char** environ;

namespace ombrix::platform {
namespace {

class posixChild final : public spawnedChild {
 public:
  posixChild(pid_t pid, scopedFd output) : pid_(pid), output_(std::move(output)) {}

  size_t read(std::span<char> buffer) override {
    for (;;) {
      ssize_t n = ::read(output_.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      // End of output and a read error both come back as 0, which ends the caller's loop.
      return n > 0 ? static_cast<size_t>(n) : 0;
    }
  }

  childExit wait() override {
    // Waits without reaping first, so the pid stays ours while kill() might still use it.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    childExit out;
    {
      // Once reaped_ is set, a later kill() does nothing, so waitpid can free the pid without a
      // signal hitting a new process with the same number. A kill() that got the lock first is
      // reported as killed, even if the child had already exited by itself.
      std::lock_guard lock(mu_);
      reaped_ = true;
      out.killed = killed_;
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) out.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) out.signal = ::strsignal(WTERMSIG(status));
    return out;
  }

  void kill() override {
    std::lock_guard lock(mu_);
    if (reaped_) return;
    ::kill(-pid_, SIGKILL);  // the whole group: what it started would keep the pipe open
    killed_ = true;
  }

 private:
  pid_t pid_;
  scopedFd output_;
  std::mutex mu_;
  bool reaped_ = false;
  bool killed_ = false;
};

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  // Directories can pass the X_OK test too, so only regular files count; stat follows symbolic
  // links, so a link to a program is accepted.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

programSearch systemProgramSearch() { return {false, environmentVariable("PATH"), {}, isExecutableFile}; }

Result<std::unique_ptr<spawnedChild>> spawnChild(const spawnRequest& request) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(lastSystemError("pipe"));
  scopedFd readEnd(fds[0]), writeEnd(fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
  if (request.options.stdoutOnly) {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 2);
  }
  // Every descriptor of ours is close-on-exec already; this keeps one that is not (a library's) too.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  std::vector<std::string> argvStore = request.argv;
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Its own process group, so a kill also reaches the programs it started.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, request.executable.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(systemError("", rc));
  writeEnd.reset();  // the child's copy is the only writer left
  return std::unique_ptr<spawnedChild>(std::make_unique<posixChild>(pid, std::move(readEnd)));
}

}  // namespace ombrix::platform
