// The decisions taken on the failures of the session launcher's Windows calls.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/strings.h"
#include "platform/session.h"
#include "platform/win32/failable_calls.h"
#include "support/tempdir.h"

namespace ombrix::platform {
namespace {

// The child the failing call was given, kept open by a handle of the test's.
HANDLE gChild = nullptr;

BOOL WINAPI refuseJob(HANDLE, HANDLE process) {
  DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &gChild, SYNCHRONIZE | PROCESS_QUERY_INFORMATION,
                  FALSE, 0);
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

DWORD WINAPI refuseResume(HANDLE thread) {
  gChild = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, GetProcessIdOfThread(thread));
  SetLastError(ERROR_ACCESS_DENIED);
  return static_cast<DWORD>(-1);
}

// A child that cannot be put into the job, or whose first thread cannot be let run, is ended before it
// runs: nothing the agent starts may outlive it.
TEST(SessionWindowsFailures, AChildThatCannotJoinTheJobOrResumeIsEndedBeforeItRuns) {
  auto token = systemTokenForSession(activeConsoleSessionId());
  ASSERT_TRUE(token) << token.error().text();
  testing::tempDir dir;
  const std::string marker = dir.file("ran.txt");
  wchar_t system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(n, 0u);
  const std::string cmd = "\"" + narrow(std::wstring(system, n)) + "\\cmd.exe\" /c echo ran> \"" + marker + "\"";

  struct failingCall {
    const char* step;
    void (*fail)(win32SessionCallOps&);
  };
  const failingCall cases[] = {
      {"job", [](win32SessionCallOps& c) { c.assignProcessToJobObject = refuseJob; }},
      {"resume", [](win32SessionCallOps& c) { c.resumeThread = refuseResume; }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.step);
    gChild = nullptr;
    auto calls = systemWin32SessionCallOps();
    tc.fail(calls);
    auto p = startInSession(*token, cmd, calls);
    ASSERT_FALSE(p);
    EXPECT_TRUE(p.error().text().starts_with(tc.step)) << p.error().text();
    EXPECT_EQ(p.error().code(), int(ERROR_ACCESS_DENIED)) << p.error().text();

    ASSERT_NE(gChild, nullptr);
    EXPECT_EQ(WaitForSingleObject(gChild, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(gChild, &code));
    EXPECT_EQ(code, 1u);
    CloseHandle(gChild);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the child ran";
  }

  // The same start without the failure runs the child.
  auto ran = startInSession(*token, cmd);
  ASSERT_TRUE(ran) << ran.error().text();
  for (int i = 0; i < 1000 && ran->alive(); i++) Sleep(10);
  EXPECT_TRUE(std::filesystem::exists(marker));
}

// Only a session without a token is nobody signed in; another failure stays a failure of its own.
TEST(SessionWindowsFailures, NoTokenForTheSessionIsNobodySignedIn) {
  static DWORD gFailWith = 0;
  auto calls = systemWin32SessionCallOps();
  calls.queryUserToken = [](ULONG, PHANDLE) -> BOOL {
    SetLastError(gFailWith);
    return FALSE;
  };
  gFailWith = ERROR_NO_TOKEN;
  auto none = userTokenForSession(1, calls);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), errorKind::nobodySignedIn) << none.error().text();
  EXPECT_TRUE(none.error().text().starts_with("user token")) << none.error().text();

  gFailWith = ERROR_ACCESS_DENIED;
  auto denied = userTokenForSession(1, calls);
  ASSERT_FALSE(denied);
  EXPECT_NE(denied.error().kind(), errorKind::nobodySignedIn) << denied.error().text();
  EXPECT_EQ(denied.error().code(), int(ERROR_ACCESS_DENIED));
}

}  // namespace
}  // namespace ombrix::platform
