#include "platform/session.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "support/tempdir.h"

namespace ombrix::platform {
namespace {

using ombrix::testing::tempDir;

constexpr const char* kAgentRole = "OMBRIX_TEST_AGENT_FOR_ANOTHER_USER";

// When a test starts this binary again with kAgentRole set to "uid:gid:report file:token", the process
// plays a set-user-ID agent started by another user, who is the console user: it starts a program with
// the user's token ("user", as the helper is) or its own ("system", as the host is), writes the
// program's id to the report file, waits until its standard input closes and ends, before any test runs.
[[maybe_unused]] const bool agentRole = [] {
  const char* role = std::getenv(kAgentRole);
  if (!role) return false;
  unsigned uid = 0, gid = 0;
  char report[4096] = {}, kind[16] = {};
  if (std::sscanf(role, "%u:%u:%4095[^:]:%15s", &uid, &gid, report, kind) != 4) _exit(2);
  // The real user becomes the console user; the effective one stays the agent's.
  if (setresgid(gid, -1, -1) != 0 || setresuid(uid, -1, -1) != 0) _exit(3);
  auto token = std::string(kind) == "system" ? systemTokenForSession(1) : userTokenForSession(1);
  if (!token) _exit(4);
  auto child = startInSession(*token, "\"/bin/sleep\" 60");
  if (!child) _exit(5);
  std::ofstream(std::string(report) + ".tmp") << child->pid() << "\n";
  if (std::rename((std::string(report) + ".tmp").c_str(), report) != 0) _exit(6);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  _exit(0);
}();

std::string statusField(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(name + ":")) {
      std::istringstream values(line.substr(name.size() + 1));
      std::string v, out;
      while (values >> v) out += (out.empty() ? "" : " ") + v;
      return out;
    }
  return "?";
}

// Waits at most 10 s for the child to end.
bool waitEnded(ChildProcess& p) {
  for (int i = 0; i < 1000 && p.alive(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !p.alive();
}

std::string script(const tempDir& dir, const std::string& name, const std::string& body) {
  std::string path = dir.file(name);
  std::ofstream(path) << "#!/bin/sh\n" << body;
  chmod(path.c_str(), 0755);
  return path;
}

TEST(SessionPosix, ConsoleIsSessionOneWithTheAgentsUserSignedIn) {
  EXPECT_EQ(activeConsoleSessionId(), 1u);
  EXPECT_TRUE(userTokenForSession(1));
  EXPECT_FALSE(userTokenForSession(2));
  EXPECT_TRUE(systemTokenForSession(2));
}

TEST(SessionPosix, WindowsCommandLineAndAFreshEnvironment) {
  tempDir dir;
  std::string out = dir.file("out");
  int leaked = open(dir.file("leak").c_str(), O_CREAT | O_WRONLY, 0600);  // inheritable on purpose
  ASSERT_GE(leaked, 3);
  std::string prog = script(dir, "the host.sh",
                            "for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done > '" + out + "'\n"
                            "env | sort > '" + out + ".env'\n"
                            "[ -e /proc/$$/fd/" + std::to_string(leaked) + " ] && echo leaked > '" + out + ".fd'\n"
                            "read line < /dev/stdin && echo has-input > '" + out + ".in'\n"
                            "exit 0\n");
  setenv("OMBRIX_NOT_FOR_CHILDREN", "1", 1);
  const char* display = std::getenv("DISPLAY");
  std::string savedDisplay = display ? display : "";
  setenv("DISPLAY", ":77", 1);  // the agent's display reaches the user's programs (links, the clipboard)
  auto token = systemTokenForSession(1);
  ASSERT_TRUE(token);
  auto p = startInSession(*token, "\"" + prog + "\" --health 127.0.0.1:47810 --data \"C:\\Program Data\\Host\" a\\\"b");
  close(leaked);
  unsetenv("OMBRIX_NOT_FOR_CHILDREN");
  if (display) setenv("DISPLAY", savedDisplay.c_str(), 1);
  else unsetenv("DISPLAY");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_GT(p->pid(), 0u);
  ASSERT_TRUE(waitEnded(*p));
  EXPECT_EQ(p->exitCode(), 0u);
  EXPECT_EQ(readFile(out).value_or(""),
            "<--health>\n<127.0.0.1:47810>\n<--data>\n<C:\\Program Data\\Host>\n<a\"b>\n");
  std::string env = readFile(out + ".env").value_or("");
  EXPECT_NE(env.find("HOME="), std::string::npos) << env;
  EXPECT_NE(env.find("PATH="), std::string::npos) << env;
  EXPECT_EQ(env.find("OMBRIX_NOT_FOR_CHILDREN"), std::string::npos) << env;
  EXPECT_NE(("\n" + env).find("\nDISPLAY=:77\n"), std::string::npos) << env;
  EXPECT_FALSE(fileExists(out + ".fd"));  // no handle of ours is inherited
  EXPECT_FALSE(fileExists(out + ".in"));  // standard input is the null device
}

TEST(SessionPosix, ExitCodesAndTermination) {
  tempDir dir;
  auto token = systemTokenForSession(1);
  ASSERT_TRUE(token);

  auto quick = startInSession(*token, "\"" + script(dir, "exit7", "exit 7\n") + "\"");
  ASSERT_TRUE(quick);
  ASSERT_TRUE(waitEnded(*quick));
  EXPECT_EQ(quick->exitCode(), 7u);

  auto killed = startInSession(*token, "\"" + script(dir, "selfkill", "kill -9 $$\n") + "\"");
  ASSERT_TRUE(killed);
  ASSERT_TRUE(waitEnded(*killed));
  EXPECT_EQ(killed->exitCode(), 137u);

  auto slow = startInSession(*token, "\"" + script(dir, "sleeper", "exec sleep 60\n") + "\"");
  ASSERT_TRUE(slow);
  EXPECT_TRUE(slow->alive());
  pid_t pid = static_cast<pid_t>(slow->pid());
  slow->terminate(0);
  EXPECT_FALSE(slow->alive());
  EXPECT_EQ(slow->exitCode(), 0u);
  EXPECT_NE(::kill(pid, 0), 0);  // reaped, not left as a zombie
  slow->terminate(0);             // harmless once ended
}

// The parent-death signal follows the thread that forked: a child started from a thread that has since
// ended must live on while the agent does.
TEST(SessionPosix, OutlivesTheThreadThatStartedIt) {
  tempDir dir;
  std::string prog = script(dir, "sleeper", "exec sleep 60\n");
  std::optional<ChildProcess> child;
  std::thread([&] {
    auto token = systemTokenForSession(1);
    auto p = startInSession(*token, "\"" + prog + "\"");
    if (p) child = std::move(*p);
  }).join();
  ASSERT_TRUE(child);
  for (int i = 0; i < 30; i++) {
    ASSERT_TRUE(child->alive()) << "ended after " << i * 10 << " ms";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  child->terminate(0);
}

// A set-user-ID agent started by another user: the program it starts for that user changes its
// credentials, and the one it starts with its own token runs a privileged exec unless its real id is
// made the effective one; either clears a parent-death signal set before. Both must end with the agent,
// with the token's ids throughout and none of the agent's groups.
TEST(SessionPosix, ProgramsOfASetUserIdAgentEndWithIt) {
  passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || !nobody || access("/bin/sleep", X_OK) != 0)
    GTEST_SKIP() << "needs root, the user nobody and /bin/sleep";
  // Orphans of the agent come to this process, so their end can be waited for.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct subreaperOff {
    ~subreaperOff() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } off;

  struct row {
    const char* token;
    uid_t uid;
    gid_t gid;
  };
  for (const row& r : {row{"user", nobody->pw_uid, nobody->pw_gid}, row{"system", 0, 0}}) {
    SCOPED_TRACE(r.token);
    tempDir dir;
    std::string report = dir.file("pid");
    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    std::string role = std::string(kAgentRole) + "=" + std::to_string(nobody->pw_uid) + ":" +
                       std::to_string(nobody->pw_gid) + ":" + report + ":" + r.token;
    std::vector<char*> env{role.data(), nullptr};
    std::string self = "/proc/self/exe";
    char* argv[] = {self.data(), nullptr};
    pid_t agent = -1;
    int spawned = posix_spawn(&agent, self.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    ASSERT_EQ(spawned, 0);

    pid_t program = 0;
    for (int i = 0; i < 1000 && program == 0; i++) {
      std::ifstream(report) >> program;
      if (program == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (program == 0) {
      close(input[1]);
      int st = 0;
      waitpid(agent, &st, 0);
      FAIL() << "the agent did not start the program (exit status " << st << ")";
    }
    std::string id = std::to_string(r.uid), group = std::to_string(r.gid);
    EXPECT_EQ(statusField(program, "Uid"), id + " " + id + " " + id + " " + id);
    EXPECT_EQ(statusField(program, "Gid"), group + " " + group + " " + group + " " + group);
    EXPECT_EQ(statusField(program, "Groups"), group);

    close(input[1]);  // the agent ends
    int st = 0;
    ASSERT_EQ(waitpid(agent, &st, 0), agent);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    bool ended = false;
    for (int i = 0; i < 500 && !ended; i++) {
      ended = waitpid(program, &st, WNOHANG) == program;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      kill(program, SIGKILL);
      waitpid(program, &st, 0);
    }
    EXPECT_TRUE(ended) << "the program outlived the agent";
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
  }
}

// GCC 12 sees an out-of-bounds or overlapping copy in the std::string code inlined here; there is none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
TEST(SessionPosix, StartFailures) {
  tempDir dir;
  auto token = systemTokenForSession(1);
  ASSERT_TRUE(token);
  std::string notExec = dir.file("plain");
  std::ofstream(notExec) << "text";
  std::string garbage = dir.file("garbage");
  std::ofstream(garbage) << std::string("\x7f" "ELF\x01\x02", 6);
  chmod(garbage.c_str(), 0755);
  struct row {
    std::string cmd;
    bool cannotRun;  // the program file is missing or not runnable
  };
  for (const row& r : {row{"\"" + dir.file("missing") + "\" --x", true}, row{"\"" + notExec + "\"", true},
                       row{"\"" + garbage + "\"", true}, row{"\"" + dir.str() + "\"", true}, row{"", false}}) {
    auto p = startInSession(*token, r.cmd);
    ASSERT_FALSE(p) << r.cmd;
    EXPECT_TRUE(p.error().text().starts_with("start: ")) << p.error().text();
    EXPECT_EQ(programCannotRun(p.error()), r.cannotRun) << r.cmd << ": " << p.error().text();
  }
  EXPECT_FALSE(programCannotRun(Error("job: no such file or directory", ENOENT)));
  EXPECT_FALSE(programCannotRun(Error("start: resource temporarily unavailable", EAGAIN)));
  // Known by kind, not by words: the start's own failure, whatever it says, and no other.
  EXPECT_TRUE(programCannotRun(Error::wrap("launch", startFailure(Error("missing", ENOENT)))));
  EXPECT_FALSE(programCannotRun(Error("start: no such file or directory", ENOENT)));
  EXPECT_FALSE(programCannotRun(startFailure(Error("busy", EAGAIN))));
}

TEST(SessionPosix, NobodySignedInElsewhereIsThatKind) {
  auto t = userTokenForSession(activeConsoleSessionId() + 1);
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().is(errorKind::nobodySignedIn)) << t.error().text();
  EXPECT_TRUE(userTokenForSession(activeConsoleSessionId()));
}
#pragma GCC diagnostic pop

}  // namespace
}  // namespace ombrix::platform
