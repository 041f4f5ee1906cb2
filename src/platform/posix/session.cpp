// The Linux stand-in of the session launcher: the console is session 1 and the agent's own user is the
// one signed in there. Children are forked by one launcher thread that lives as long as the process,
// because PR_SET_PDEATHSIG fires when the forking thread ends, not the process.
#include "platform/session.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/task_group.h"
#include "platform/cmdline.h"
#include "platform/environment.h"
#include "platform/session_environment.h"
#include "platform/scoped.h"
#include "platform/sys_error.h"

namespace ombrix::platform {

inline constexpr uint32_t kConsoleSession = 1;

struct Token::native {
  uid_t uid = 0;
  gid_t gid = 0;
  uint32_t session = 0;
};

struct ChildProcess::native {
  pid_t pid = 0;
  bool reaped = false;
  uint32_t code = 0;

  void noteStatus(int st) {
    reaped = true;
    if (WIFEXITED(st))
      code = static_cast<uint32_t>(WEXITSTATUS(st));
    else if (WIFSIGNALED(st))
      code = 128u + static_cast<uint32_t>(WTERMSIG(st));
  }
  // Reaps without waiting; true once ended.
  bool poll() {
    if (reaped) return true;
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) noteStatus(st);
    if (r < 0 && errno != EINTR) reaped = true;  // not our child any more: nothing left to wait for
    return reaped;
  }
  ~native() { poll(); }
};

void Token::nativeDelete::operator()(native* n) const noexcept { delete n; }
void ChildProcess::nativeDelete::operator()(native* n) const noexcept { delete n; }

bool ChildProcess::alive() { return n_ && !n_->poll(); }

uint32_t ChildProcess::exitCode() {
  if (!n_) return 0;
  n_->poll();
  return n_->code;
}

uint32_t ChildProcess::pid() const { return n_ ? static_cast<uint32_t>(n_->pid) : 0; }

void ChildProcess::terminate(uint32_t code) {
  if (!n_ || n_->poll()) return;
  kill(n_->pid, SIGKILL);
  int st = 0;
  while (waitpid(n_->pid, &st, 0) < 0 && errno == EINTR) {
  }
  // As with TerminateProcess, a process ended here exits with the code it was given.
  n_->reaped = true;
  n_->code = code;
}

namespace {

Token makeToken(uid_t uid, gid_t gid, uint32_t session) {
  return Token(Token::nativeOwner(new Token::native{uid, gid, session}));
}


// The environment a fresh login of the user would start with; of the agent's own only what stands in
// for the Windows profile and the display.
std::vector<std::string> userEnvironment(uid_t uid) {
  std::string home = "/", name = std::to_string(uid), shell = "/bin/sh";
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found) {
    if (pw.pw_dir && *pw.pw_dir) home = pw.pw_dir;
    if (pw.pw_name && *pw.pw_name) name = pw.pw_name;
    if (pw.pw_shell && *pw.pw_shell) shell = pw.pw_shell;
  }
  std::vector<std::string> env = {"HOME=" + home, "USER=" + name, "LOGNAME=" + name, "SHELL=" + shell,
                                  "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"};
  // The variables that name a Windows user's folders and account come from the user's profile there;
  // here the signed-in user is the agent's own, so the agent's values, when set, stand in for them.
  for (const char* var : {"LOCALAPPDATA", "APPDATA", "USERPROFILE", "USERNAME"}) {
    std::string v = environmentVariable(var);
    if (!v.empty() && uid == getuid()) env.push_back(std::string(var) + "=" + v);
  }
  // The display is the agent's user's; another user could not open it.
  if (uid == getuid()) env = withDisplayVariables(std::move(env), environmentVariable, false);
  return env;
}

struct sessionSpawn {
  std::vector<std::string> args;
  std::vector<std::string> env;
  uid_t uid = 0;
  gid_t gid = 0;
  pid_t pid = -1;
  int err = 0;
  bool done = false;
};

// Tells the parent why the child could not become the program.
[[noreturn]] void childFail(int errFd, int e) {
  (void)!write(errFd, &e, sizeof e);
  _exit(127);
}

// Runs in the forked child: only async-signal-safe calls until execve.
[[noreturn]] void childMain(const sessionSpawn& req, char* const* argv, char* const* envp, pid_t parent, int devNull,
                            int errFd) {
  auto die = [errFd](int e) { childFail(errFd, e); };
  setsid();                             // no controlling terminal, as a windowless process has no console
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; s++) sigaction(s, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int fd = 0; fd < 3; fd++)
    if (dup2(devNull, fd) < 0) die(errno);
  // No handle of the agent is inherited.
  rlimit lim{};
  int maxFd = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 65536 ? static_cast<int>(lim.rlim_cur) : 65536;
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
    for (int fd = 3; fd < maxFd; fd++) fcntl(fd, F_SETFD, FD_CLOEXEC);
  // Real, effective and saved ids all become the token's. An exec with the effective id apart from
  // the real one (a set-user-ID agent started by someone else) is a privileged exec, and the kernel
  // clears the parent-death signal on it just as on a change of credentials.
  uid_t ruid = 0, euid = 0, suid = 0;
  gid_t rgid = 0, egid = 0, sgid = 0;
  if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0) die(errno);
  bool sameUser = ruid == req.uid && euid == req.uid && suid == req.uid;
  bool sameGroup = rgid == req.gid && egid == req.gid && sgid == req.gid;
  if (!sameUser || !sameGroup) {
    // None of the agent's supplementary groups goes with a program started for another user, nor with
    // one a privileged agent starts for itself.
    if ((euid != req.uid || euid == 0) && setgroups(1, &req.gid) != 0) die(errno);
    if (setresgid(req.gid, req.gid, req.gid) != 0 || setresuid(req.uid, req.uid, req.uid) != 0) die(errno);
  }
  // The program runs with the token's rights and no more: a set-user-ID file (the agent's own
  // executable, when it is one, started as the helper) gains nothing, so its exec changes no
  // credentials either.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) die(errno);
  // Armed after the last change of credentials, which clears it; an agent that ended before that is
  // seen as a new parent.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) die(errno);
  if (getppid() != parent) _exit(127);
  execve(argv[0], argv, envp);
  childFail(errFd, errno);
}

void spawn(sessionSpawn& req) {
  std::vector<char*> argv, envp;
  for (auto& a : req.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : req.env) envp.push_back(e.data());
  envp.push_back(nullptr);

  scopedFd devNull(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devNull) {
    req.err = errno;
    return;
  }
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    req.err = errno;
    return;
  }
  scopedFd errRead(pipeFds[0]), errWrite(pipeFds[1]);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) childMain(req, argv.data(), envp.data(), parent, devNull.get(), errWrite.get());
  int forkErr = errno;
  devNull.reset();
  errWrite.reset();
  if (pid < 0) {
    req.err = forkErr;
    return;
  }
  int childErr = 0;
  ssize_t n;
  while ((n = read(errRead.get(), &childErr, sizeof childErr)) < 0 && errno == EINTR) {
  }
  errRead.reset();
  if (n > 0) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    req.err = childErr ? childErr : ENOEXEC;
    return;
  }
  req.pid = pid;
}

// The thread that starts every child: each child's death signal follows this thread, so it lives as
// long as the process, in the process's task group; a start after the group ended is refused.
class launcher {
 public:
  static launcher& instance() {
    static launcher* l = new launcher;  // reached by starts from any thread until the process ends
    return *l;
  }
  void run(sessionSpawn& req) {
    std::unique_lock lock(mu_);
    if (!started_) started_ = processTasks().spawn([this](const Context& ctx) { loop(ctx); });
    if (!started_ || stopping_) {
      req.err = ECANCELED;
      return;
    }
    queue_.push_back(&req);
    cv_.notify_all();
    cv_.wait(lock, [&] { return req.done; });
  }

 private:
  void loop(const Context& ctx) {
    auto stop = stopOnCancel(ctx, mu_, cv_, stopping_);
    std::unique_lock lock(mu_);  // released before stop goes
    for (;;) {
      cv_.wait(lock, [&] { return !queue_.empty() || stopping_; });
      if (queue_.empty()) break;
      sessionSpawn* req = queue_.front();
      queue_.pop_front();
      lock.unlock();
      spawn(*req);
      lock.lock();
      req->done = true;
      cv_.notify_all();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<sessionSpawn*> queue_;
  bool started_ = false;
  bool stopping_ = false;
};

}  // namespace

uint32_t activeConsoleSessionId() { return kConsoleSession; }

Result<Token> userTokenForSession(uint32_t session) {
  if (session != kConsoleSession)
    return fail("user token: nobody is signed in to session " + std::to_string(session), 0, errorKind::nobodySignedIn);
  return makeToken(getuid(), getgid(), session);
}

Result<Token> systemTokenForSession(uint32_t session) { return makeToken(geteuid(), getegid(), session); }

bool cannotRunCode(int systemCode) {
  switch (systemCode) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case ENOEXEC:
    case EISDIR:
    case ELOOP:
      return true;
    default:
      return false;
  }
}

Result<ChildProcess> startInSession(const Token& token, const std::string& commandLine) {
  if (!token.get()) return fail("environment: no token");
  sessionSpawn req;
  req.uid = token.get()->uid;
  req.gid = token.get()->gid;
  req.env = userEnvironment(req.uid);
  req.args = splitWindowsCommandLine(commandLine);
  if (req.args.empty() || req.args[0].empty()) return fail("start: empty command line");
  launcher::instance().run(req);
  if (req.pid < 0) return fail(startFailure(systemError("start", req.err)));
  ChildProcess::nativeOwner n(new ChildProcess::native);
  n->pid = req.pid;
  return ChildProcess(std::move(n));
}

}  // namespace ombrix::platform
