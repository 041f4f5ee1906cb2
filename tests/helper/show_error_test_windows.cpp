// The "Send to" command's failure message box, with a desktop to show it on (an X display under Wine;
// tests/wine/helper_clipboard_x11.sh runs this there).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "helper/outbox/send_to.h"

namespace ombrix::helper {
namespace {

TEST(ShowErrorWindows, TheTextStaysOnScreenUnderTheProductsNameUntilClosed) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: Wine shows no windows";
  std::atomic<bool> returned{false};
  std::thread shower([&] {
    showError("Ombrix could not queue the files: the helper is not running");
    returned = true;
  });
  HWND box = nullptr;
  for (int i = 0; i < 200 && !box && !returned; ++i) {  // bounded: 10 s
    Sleep(50);
    box = FindWindowW(nullptr, L"Ombrix");
  }
  if (!box) {
    shower.join();
    FAIL() << "no window titled Ombrix";
  }
  wchar_t text[256] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 256);  // the message box's text
  EXPECT_EQ(std::wstring(text), L"Ombrix could not queue the files: the helper is not running");
  EXPECT_FALSE(returned) << "gone before anyone closed it";
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  shower.join();
  EXPECT_TRUE(returned);
}

}  // namespace
}  // namespace ombrix::helper
