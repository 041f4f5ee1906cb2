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

errorKind systemErrorKind(int code) {
  switch (static_cast<DWORD>(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_SERVICE_DOES_NOT_EXIST:
      return errorKind::notFound;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
    case ERROR_SERVICE_EXISTS:
      return errorKind::alreadyExists;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return errorKind::accessDenied;
    case WAIT_TIMEOUT:
    case ERROR_TIMEOUT:
    case ERROR_SEM_TIMEOUT:
      return errorKind::timedOut;
    case ERROR_CANCELLED:
    case ERROR_OPERATION_ABORTED:
      return errorKind::cancelled;
    default:
      return errorKind::other;
  }
}

}  // namespace ombrix::platform
