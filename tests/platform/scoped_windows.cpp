/*
 * Checks the Windows owners of handles, sockets and registry keys: failure values and a predefined
 * key count as not valid, while the handle of an event is closed when its owner goes out of scope.
 */
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/scoped.h"

namespace ombrix::platform {
namespace {

TEST(ScopedWindows, FailureValuesAndPredefinedKeysAreNeverClosed) {
  EXPECT_FALSE(scopedHandle(INVALID_HANDLE_VALUE).valid());
  EXPECT_FALSE(scopedHandle(nullptr).valid());
  EXPECT_FALSE(scopedSocket(INVALID_SOCKET).valid());
  scopedRegistryKey root(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(root.valid());
  (void)root.release();
}

TEST(ScopedWindows, AnEventHandleIsClosedWhenItsOwnerEnds) {
  HANDLE raw = nullptr;
  {
    scopedHandle h(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(h.valid());
    raw = h.get();
    DWORD flags = 0;
    EXPECT_TRUE(GetHandleInformation(raw, &flags));
  }
  DWORD flags = 0;
  // The raw number outlives its owner here, and the query on it fails because the handle behind it
  // is closed.
  EXPECT_FALSE(GetHandleInformation(raw, &flags));
}

TEST(ScopedWindows, AnOpenedRegistryKeyIsOwned) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ, &key), ERROR_SUCCESS);
  scopedRegistryKey owned(key);
  EXPECT_TRUE(owned.valid());
}

}  // namespace
}  // namespace ombrix::platform
