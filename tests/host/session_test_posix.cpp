#include "platform/session.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/files.h"
#include "tempdir.h"

namespace ombrix::platform {
namespace {

using ombrix::testing::tempDir;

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
  auto token = systemTokenForSession(1);
  ASSERT_TRUE(token);
  auto p = startInSession(*token, "\"" + prog + "\" --health 127.0.0.1:47810 --data \"C:\\Program Data\\Host\" a\\\"b");
  close(leaked);
  unsetenv("OMBRIX_NOT_FOR_CHILDREN");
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

TEST(SessionPosix, StartFailures) {
  tempDir dir;
  auto token = systemTokenForSession(1);
  ASSERT_TRUE(token);
  std::string notExec = dir.file("plain");
  std::ofstream(notExec) << "text";
  for (std::string cmd : {"\"" + dir.file("missing") + "\" --x", "\"" + notExec + "\"", std::string()}) {
    auto p = startInSession(*token, cmd);
    ASSERT_FALSE(p) << cmd;
    EXPECT_TRUE(p.error().text().starts_with("start: ")) << p.error().text();
  }
}

}  // namespace
}  // namespace ombrix::platform
