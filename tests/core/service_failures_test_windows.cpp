// The service manager's failure that leads to a decision: a service whose description cannot be set is
// deleted again, so a failed install leaves no half-made service behind.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/service.h"
#include "platform/win32/failable_calls.h"

namespace ombrix::platform {
namespace {

constexpr const char* kName = "OmbrixTestRollBack";

// The system's calls, with the description step failing with `code`.
win32ServiceCallOps failingDescription(DWORD code) {
  auto calls = systemWin32ServiceCallOps();
  calls.changeServiceConfig2 = [code](SC_HANDLE, DWORD, LPVOID) -> BOOL {
    SetLastError(code);
    return FALSE;
  };
  return calls;
}

serviceConfig testConfig() {
  serviceConfig c;
  c.name = kName;
  c.displayName = "Ombrix test service";
  c.description = "Made and removed by a test.";
  c.binaryPath = "\"C:\\windows\\system32\\cmd.exe\" /c exit 0";
  return c;
}

TEST(ServiceManagerWindows, AServiceWhoseDescriptionFailsIsDeletedAgain) {
  auto mgr = systemServiceManagerOps();
  ASSERT_TRUE(mgr) << mgr.error().text();
  if (auto left = mgr->open(kName)) (void)(*left)->remove();  // from an earlier run

  {
    auto fails = systemServiceManagerOps(failingDescription(ERROR_INVALID_PARAMETER));
    ASSERT_TRUE(fails) << fails.error().text();
    auto svc = fails->create(testConfig());
    ASSERT_FALSE(svc);
    EXPECT_EQ(svc.error().code(), int(ERROR_INVALID_PARAMETER)) << svc.error().text();
  }
  auto gone = mgr->open(kName);
  ASSERT_FALSE(gone) << "the service was left behind";
  EXPECT_EQ(gone.error().code(), int(ERROR_SERVICE_DOES_NOT_EXIST)) << gone.error().text();

  // The same without the failure: made, and there until removed.
  auto svc = mgr->create(testConfig());
  ASSERT_TRUE(svc) << svc.error().text();
  svc->reset();
  auto there = mgr->open(kName);
  ASSERT_TRUE(there) << there.error().text();
  EXPECT_TRUE((*there)->remove());
}

}  // namespace
}  // namespace ombrix::platform
