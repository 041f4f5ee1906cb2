#include "platform/session.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <thread>

namespace ombrix::platform {
namespace {

// Polls up to 1000 times, 10 ms apart, so a stuck child fails the test after roughly ten seconds
// instead of hanging it. The last alive() call still counts an end during the final sleep.
bool waitEnded(ChildProcess& p) {
  for (int i = 0; i < 1000 && p.alive(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !p.alive();
}

std::string systemProgram(const char* name) {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  std::string s;
  // GetSystemDirectoryW returns the length without the terminator; the cast keeps only ASCII paths
  // intact.
  for (UINT i = 0; i < n; i++) s += static_cast<char>(dir[i]);
  return s + "\\" + name;
}

TEST(SessionWindows, OneJobForEveryStart) {
  auto a = childJob();
  auto b = childJob();
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, *b);
}

// GCC 12 sees an out-of-bounds or overlapping copy in the std::string code inlined here; there is none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
TEST(SessionWindows, StartedInTheJobAndResumed) {
  auto token = systemTokenForSession(activeConsoleSessionId());
  ASSERT_TRUE(token) << token.error().text();
  auto p = startInSession(*token, "\"" + systemProgram("cmd.exe") + "\" /c exit 5");
  ASSERT_TRUE(p) << p.error().text();
  ASSERT_TRUE(waitEnded(*p));
  EXPECT_EQ(p->exitCode(), 5u);

  auto slow = startInSession(*token, "\"" + systemProgram("cmd.exe") + "\" /c ping -n 60 127.0.0.1");
  ASSERT_TRUE(slow) << slow.error().text();
  EXPECT_TRUE(slow->alive());
  HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, slow->pid());
  ASSERT_NE(h, nullptr);
  BOOL inJob = FALSE;
  EXPECT_TRUE(IsProcessInJob(h, static_cast<HANDLE>(*childJob()), &inJob)) << GetLastError();
  EXPECT_TRUE(inJob);
  CloseHandle(h);
  slow->terminate(0);
  ASSERT_TRUE(waitEnded(*slow));
  EXPECT_EQ(slow->exitCode(), 0u);
}
#pragma GCC diagnostic pop

// The user's environment block with the agent's display joined (set under Wine with an X server).
// GCC 12 sees an out-of-bounds or overlapping copy in the std::string code inlined here; there is none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
TEST(SessionWindows, TheDisplayReachesTheChild) {
  wchar_t dir[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, dir), 0u);
  std::wstring out = std::wstring(dir) + L"ombrix-child-env.txt";
  DeleteFileW(out.c_str());
  ASSERT_TRUE(SetEnvironmentVariableW(L"DISPLAY", L":ombrix-test"));
  auto token = systemTokenForSession(activeConsoleSessionId());
  ASSERT_TRUE(token) << token.error().text();
  std::string outPath;
  for (wchar_t c : out) outPath += static_cast<char>(c);  // the temporary folder's path is ASCII here
  auto p = startInSession(*token, "\"" + systemProgram("cmd.exe") + "\" /c set > \"" + outPath + "\"");
  SetEnvironmentVariableW(L"DISPLAY", nullptr);
  ASSERT_TRUE(p) << p.error().text();
  ASSERT_TRUE(waitEnded(*p));
  std::string text;
  HANDLE f = CreateFileW(out.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(f, buf, sizeof buf, &n, nullptr) && n > 0 && text.size() < (1u << 20)) text.append(buf, n);
  CloseHandle(f);
  DeleteFileW(out.c_str());
  EXPECT_NE(text.find("DISPLAY=:ombrix-test\r\n"), std::string::npos) << text;
}
#pragma GCC diagnostic pop

TEST(SessionWindows, MissingProgram) {
  auto token = systemTokenForSession(activeConsoleSessionId());
  ASSERT_TRUE(token);
  auto p = startInSession(*token, "\"C:\\no\\such\\ombrix-host.exe\" --health 127.0.0.1:47810");
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().text().starts_with("start: ")) << p.error().text();
  EXPECT_TRUE(programCannotRun(p.error())) << p.error().code();
  // The code alone does not decide: the same ERROR_FILE_NOT_FOUND from the job step says nothing
  // about the program.
  EXPECT_FALSE(programCannotRun(Error("job: The system cannot find the file specified.", ERROR_FILE_NOT_FOUND)));
}

TEST(SessionWindows, ProgramThatIsNoExecutable) {
  wchar_t dir[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, dir), 0u);
  std::wstring path = std::wstring(dir) + L"ombrix-not-a-program.exe";
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(f, "plain text, not a program", 25, &written, nullptr);
  // The file was opened without sharing, so it must be closed before a start can read it.
  CloseHandle(f);
  auto token = systemTokenForSession(activeConsoleSessionId());
  ASSERT_TRUE(token);
  std::string narrow;
  for (wchar_t c : path) narrow += static_cast<char>(c);  // the temporary folder's path is ASCII here
  auto p = startInSession(*token, "\"" + narrow + "\"");
  DeleteFileW(path.c_str());
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().text().starts_with("start: ")) << p.error().text();
  EXPECT_TRUE(programCannotRun(p.error())) << p.error().code() << " " << p.error().text();
}

}  // namespace
}  // namespace ombrix::platform
