#include "platform/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/files.h"
#include "platform/powershell.h"

namespace ombrix::platform {
namespace {

using namespace std::chrono_literals;

#ifdef _WIN32
const std::string kShell = "cmd.exe";
std::vector<std::string> script(const std::string& s) { return {"/c", s}; }
const char* kOutThenErr = "echo out& echo err 1>&2& echo again& exit 3";
const char* kLong = "ping -n 30 127.0.0.1 >NUL";
#else
const std::string kShell = "sh";
std::vector<std::string> script(const std::string& s) { return {"-c", s}; }
const char* kOutThenErr = "echo out; echo err 1>&2; echo again; exit 3";
const char* kLong = "sleep 30";
#endif

std::string normalize(std::string s) {
  std::erase(s, '\r');
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == ' ' && (i + 1 == s.size() || s[i + 1] == '\n')) continue;  // cmd's trailing blanks
    out += s[i];
  }
  return out;
}

TEST(RunProgram, CollectsOutputAndErrorInOrderWithTheExitStatus) {
  auto r = runProgram(Context::background(), kShell, script(kOutThenErr));
  EXPECT_EQ(normalize(r.output), "out\nerr\nagain\n");
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text(), "exit status 3");
}

TEST(RunProgram, StdoutOnlyDropsTheErrors) {
  runOptions o;
  o.stdoutOnly = true;
  o.noWindowFlag = true;
  auto r = runProgram(Context::background(), kShell, script(kOutThenErr), o);
  EXPECT_EQ(normalize(r.output), "out\nagain\n");
}

TEST(RunProgram, SuccessIsNoError) {
  auto r = runProgram(Context::background(), kShell, script("echo fine"));
  EXPECT_TRUE(r.status) << r.status.error().text();
  EXPECT_EQ(normalize(r.output), "fine\n");
}

TEST(RunProgram, ArgumentsArriveUnchanged) {
#ifdef _WIN32
  GTEST_SKIP() << "cmd.exe reparses its own command line";
#else
  auto r = runProgram(Context::background(), "printf", {"[%s]", "a b", "", "\"q\"", "back\\slash"});
  EXPECT_TRUE(r.status);
  EXPECT_EQ(r.output, "[a b][][\"q\"][back\\slash]");
#endif
}

TEST(RunProgram, MissingProgramIsNotFound) {
  auto r = runProgram(Context::background(), "no-such-program-ombrix.exe", {});
  ASSERT_FALSE(r.status);
#ifdef _WIN32
  EXPECT_EQ(r.status.error().text(), "exec: \"no-such-program-ombrix.exe\": executable file not found in %PATH%");
#else
  EXPECT_EQ(r.status.error().text(), "exec: \"no-such-program-ombrix.exe\": executable file not found in $PATH");
#endif
}

TEST(RunProgram, CancellationKillsTheProgram) {
  auto [ctx, cancel] = withTimeout(Context::background(), 300ms);
  auto start = std::chrono::steady_clock::now();
  auto r = runProgram(ctx, kShell, script(kLong));
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text(), "context deadline exceeded");
  // Well short of the program's own 30 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(RunProgram, AlreadyCancelledStartsNothing) {
  auto [ctx, cancel] = withCancel(Context::background());
  cancel();
  auto r = runProgram(ctx, kShell, script("echo should-not-run"));
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.output, "");
}

TEST(PowerShell, WithoutPowerShellTheProgramIsNotFound) {
  // Neither this build's test machines nor Wine have PowerShell: the callers' failure path.
  auto r = powershell(Context::background(), "Get-NetAdapter");
  ASSERT_FALSE(r.status);
  EXPECT_NE(r.status.error().text().find("exec: \"powershell.exe\": executable file not found in "), std::string::npos)
      << r.status.error().text();
  auto h = hiddenPowerShell(Context::background(), "Get-Date");
  EXPECT_FALSE(h.status);
}

TEST(OwnProcess, PathAndId) {
  auto p = ownExecutablePath();
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_TRUE(std::filesystem::path(*p).is_absolute()) << *p;
  EXPECT_NE(baseName(*p).find("test_core"), std::string::npos) << *p;
  EXPECT_NE(ownProcessId(), 0u);
}

}  // namespace
}  // namespace ombrix::platform
