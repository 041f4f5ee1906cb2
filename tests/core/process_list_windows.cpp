#include "platform/process_list.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/scoped.h"

namespace ombrix::platform {
namespace {

// Another process's arguments come from its own memory, split by the usual rules.
TEST(SystemProcessTable, ReadsAnotherProcessesArguments) {
  wchar_t system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(n, 0u);
  std::wstring cmd = std::wstring(system, n) + L"\\cmd.exe";
  std::wstring line = L"\"" + cmd + L"\" /d /c \"exit 3\" two\\\\\"words\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Suspended: it stays put while it is read, and never runs.
  ASSERT_TRUE(CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED | CREATE_NO_WINDOW,
                             nullptr, nullptr, &si, &pi));
  scopedHandle process(pi.hProcess), thread(pi.hThread);

  auto proc = systemProcessTableOps().open(pi.dwProcessId);
  ASSERT_TRUE(proc) << proc.error().text();
  auto args = (*proc)->arguments();
  ASSERT_TRUE(args) << args.error().text();
  EXPECT_EQ(*args, (std::vector<std::string>{"/d", "/c", "exit 3", "two\\words"}));
  ASSERT_TRUE((*proc)->terminate(0));
  EXPECT_EQ(WaitForSingleObject(process.get(), 10000), WAIT_OBJECT_0);
}

}  // namespace
}  // namespace ombrix::platform
