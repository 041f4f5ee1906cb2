/*
 * Turns a Windows error code into readable text, and reads the calling thread's last one.
 */
#include "platform/sys_error.h"

#include <windows.h>

#include "base/strings.h"
#include "platform/scoped.h"

namespace ombrix::platform {

std::string systemMessage(int code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // The system allocated this buffer, so it is owned before any return; narrow() copies the text
  // while it still lives.
  scopedLocalMemory owned(text);
  // If no text is found for -1, the cast makes it "winapi error #4294967295".
  if (n == 0 || text == nullptr) return "winapi error #" + std::to_string(static_cast<DWORD>(code));
  std::wstring_view msg(text, n);
  while (!msg.empty() && (msg.back() == L'\n' || msg.back() == L'\r' || msg.back() == L' ')) msg.remove_suffix(1);
  return narrow(msg);
}

int lastErrorCode() { return static_cast<int>(GetLastError()); }

}  // namespace ombrix::platform
