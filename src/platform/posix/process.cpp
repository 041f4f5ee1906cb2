#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/scoped.h"
#include "platform/sys_error.h"

extern char** environ;

namespace ombrix::platform {
namespace {

Error errnoError(const std::string& what, int e) { return systemError(what, e); }

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

Result<std::string> lookPath(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    if (isExecutableFile(program)) return program;
    return fail(systemError("fork/exec " + program, ENOENT));
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    if (isExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return fail("exec: \"" + program + "\": executable file not found in $PATH", ENOENT);
}

}  // namespace

runResult runProgram(const Context& ctx, const std::string& program, const std::vector<std::string>& args,
                     runOptions options) {
  runResult res;
  auto exe = lookPath(program);
  if (!exe) {
    res.status = fail(exe.error());
    return res;
  }
  if (ctx.cancelled()) {
    res.status = fail(ctx.err());
    return res;
  }

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    res.status = fail(errnoError("pipe", errno));
    return res;
  }
  scopedFd readEnd(fds[0]), writeEnd(fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
  if (options.stdoutOnly) {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 2);
  }

  std::vector<std::string> argvStore;
  argvStore.push_back(program);
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Its own process group, so a kill also reaches the programs it started (which would otherwise
  // keep the pipe open).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe->c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    res.status = fail(errnoError("fork/exec " + *exe, rc));
    return res;
  }
  writeEnd.reset();

  // The kill on cancellation must never reach a reaped (and perhaps reused) process id. The state is
  // shared with the callback, which may still be running on another thread after we return.
  struct killState {
    std::mutex mu;
    pid_t pid = 0;
    bool reaped = false;
    bool killed = false;
  };
  auto ks = std::make_shared<killState>();
  ks->pid = pid;
  auto reg = ctx.onCancel([ks] {
    std::lock_guard lock(ks->mu);
    if (ks->reaped) return;
    ::kill(-ks->pid, SIGKILL);
    ks->killed = true;
  });

  char buf[16384];
  for (;;) {
    ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    res.output.append(buf, static_cast<size_t>(n));
  }

  // Wait without reaping first, so the pid stays ours while the callback might still use it.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  bool killed;
  {
    std::lock_guard lock(ks->mu);
    ks->reaped = true;
    killed = ks->killed;
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  reg.reset();

  if (killed) {
    res.status = fail(ctx.err());
  } else if (WIFEXITED(wstatus)) {
    int code = WEXITSTATUS(wstatus);
    if (code != 0) res.status = fail("exit status " + std::to_string(code), code);
  } else if (WIFSIGNALED(wstatus)) {
    res.status = fail(std::string("signal: ") + ::strsignal(WTERMSIG(wstatus)));
  }
  return res;
}

Result<std::string> ownExecutablePath() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return fail(errnoError("readlink /proc/self/exe", errno));
  buf.resize(static_cast<size_t>(n));
  return buf;
}

uint32_t ownProcessId() { return static_cast<uint32_t>(::getpid()); }

}  // namespace ombrix::platform
