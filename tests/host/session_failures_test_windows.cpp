// A child started in the session that cannot be put into the job is ended before it runs: nothing the
// agent starts may outlive it.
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

TEST(SessionWindowsFailures, AChildThatCannotJoinTheJobIsEndedBeforeItRuns) {
  auto token = systemTokenForSession(activeConsoleSessionId());
  ASSERT_TRUE(token) << token.error().text();
  testing::tempDir dir;
  const std::string marker = dir.file("ran.txt");
  wchar_t system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(n, 0u);
  const std::string cmd = "\"" + narrow(std::wstring(system, n)) + "\\cmd.exe\" /c echo ran> \"" + marker + "\"";

  auto calls = systemWin32SessionCallOps();
  calls.assignProcessToJobObject = refuseJob;
  auto p = startInSession(*token, cmd, calls);
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().text().starts_with("job")) << p.error().text();
  EXPECT_EQ(p.error().code(), int(ERROR_ACCESS_DENIED)) << p.error().text();

  ASSERT_NE(gChild, nullptr);
  EXPECT_EQ(WaitForSingleObject(gChild, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(gChild, &code));
  EXPECT_EQ(code, 1u);
  CloseHandle(gChild);
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the child ran";

  // The same start without the failure runs the child.
  auto ran = startInSession(*token, cmd);
  ASSERT_TRUE(ran) << ran.error().text();
  for (int i = 0; i < 1000 && ran->alive(); i++) Sleep(10);
  EXPECT_TRUE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace ombrix::platform
