/*
 * Runs real programs to check how output, exit status and cancellation come back from runProgram.
 * Most tests go through the platform's shell, chosen together with its commands in the block
 * below, so that one test body serves Windows and POSIX. The PowerShell tests run only on POSIX,
 * where a small script stands in for powershell.exe and shows what it was given.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/files.h"
#include "platform/powershell.h"

namespace ombrix::platform {
namespace {

using namespace std::chrono_literals;

#ifdef _WIN32
const std::string kShell = "cmd.exe";
std::vector<std::string> script(const std::string& s) { return {"/c", s}; }
// Writes to both streams in turn and ends with status 3, so one command serves to check order,
// filtering and failure.
const char* kOutThenErr = "echo out& echo err 1>&2& echo again& exit 3";
// Runs for about half a minute, far longer than the cancellation test lets it.
const char* kLong = "ping -n 30 127.0.0.1 >NUL";
#else
const std::string kShell = "sh";
std::vector<std::string> script(const std::string& s) { return {"-c", s}; }
const char* kOutThenErr = "echo out; echo err 1>&2; echo again; exit 3";
const char* kLong = "sleep 30";
#endif

// Makes Windows output comparable: "err \r\n" becomes "err\n". Only a blank directly before a line
// feed or the end is dropped, so of two blanks there the first stays.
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
  // A failing program still delivers its output; the status is reported separately.
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text(), "exit status 3");
}

TEST(RunProgram, StdoutOnlyDropsTheErrors) {
  runOptions o;
  o.stdoutOnly = true;
  o.noWindowFlag = true;
  auto r = runProgram(Context::background(), kShell, script(kOutThenErr), o);
  // The line written to standard error is gone, and the two others keep their order.
  EXPECT_EQ(normalize(r.output), "out\nagain\n");
}

TEST(RunProgram, SuccessIsNoError) {
  auto r = runProgram(Context::background(), kShell, script("echo fine"));
  EXPECT_TRUE(r.status) << r.status.error().text();
  EXPECT_EQ(normalize(r.output), "fine\n");
}

#ifndef _WIN32
TEST(RunProgram, ArgumentsArriveUnchanged) {
  // printf repeats its format for each argument, so the brackets show where each one begins and
  // ends.
  auto r = runProgram(Context::background(), "printf", {"[%s]", "a b", "", "\"q\"", "back\\slash"});
  EXPECT_TRUE(r.status);
  EXPECT_EQ(r.output, "[a b][][\"q\"][back\\slash]");
}
#endif

// The lookup error names the program as it was given and the search path in the platform's own
// spelling.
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
  // The reason is the context's deadline, not the exit status of the killed program.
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

#ifndef _WIN32
// Relies on a machine that has no powershell.exe on its search path.
TEST(PowerShell, WithoutPowerShellTheProgramIsNotFound) {
  auto r = powershell(Context::background(), "Get-NetAdapter");
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text(), "exec: \"powershell.exe\": executable file not found in $PATH");
  EXPECT_FALSE(hiddenPowerShell(Context::background(), "Get-Date").status);
}

TEST(PowerShell, PassesTheScriptAsOneArgumentAfterTheFixedOptions) {
  // The process id keeps test runs at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("ombrix-ps-" + std::to_string(ownProcessId()));
  std::filesystem::create_directories(dir);
  auto fake = dir / "powershell.exe";
  {
    // The block closes the file before it is run, since Linux refuses to execute a file that is
    // still open for writing.
    std::ofstream f(fake);
    // Prints each argument in angle brackets, then a line feed, then one line to standard error.
    f << "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>' \"$a\"; done\necho\necho to-stderr >&2\n";
  }
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  const char* oldPath = std::getenv("PATH");
  std::string saved = oldPath ? oldPath : "";
  setenv("PATH", (dir.string() + ":" + saved).c_str(), 1);

  std::string script = "$a = \"x y\"; Write-Output $a";
  auto r = powershell(Context::background(), script);
  auto h = hiddenPowerShell(Context::background(), script);
  // Both runs need the changed path, so it is restored only after them.
  setenv("PATH", saved.c_str(), 1);
  std::filesystem::remove_all(dir);

  EXPECT_TRUE(r.status) << r.status.error().text();
  // The script holds blanks and quotes and must still arrive as a single argument.
  std::string args = "<-NoProfile><-NonInteractive><-ExecutionPolicy><Bypass><-Command><" + script + ">\n";
  EXPECT_EQ(r.output, args + "to-stderr\n");
  EXPECT_EQ(h.output, args);  // standard output only
}
#endif

TEST(OwnProcess, PathAndId) {
  auto p = ownExecutablePath();
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_TRUE(std::filesystem::path(*p).is_absolute()) << *p;
  // Ties the test to the name of its own program: it fails if the executable is renamed to
  // something without test_core.
  EXPECT_NE(baseName(*p).find("test_core"), std::string::npos) << *p;
  EXPECT_NE(ownProcessId(), 0u);
}

}  // namespace
}  // namespace ombrix::platform
