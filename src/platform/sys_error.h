// System errors as values: the one place where an error code becomes the system's message.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "base/error.h"

namespace ombrix::platform {

// What a system code means to the decisions (errno on Linux, a Win32 error on Windows).
errorKind systemErrorKind(int code);
// The system's own message for a code (Windows: FormatMessage without its line break; Linux: strerror).
std::string systemMessage(int code);
// "op: message" with the code kept (the message alone when op is empty); the cause is the bare message.
Error systemError(std::string_view op, int code);
// The same for an error a library reports as an error_code: a system code gets the system's message.
Error systemError(std::string_view op, const std::error_code& ec);
// The calling thread's last error code: GetLastError on Windows, errno on Linux. Read it before any other call.
int lastErrorCode();
// systemError over lastErrorCode().
Error lastSystemError(std::string_view op);

}  // namespace ombrix::platform
