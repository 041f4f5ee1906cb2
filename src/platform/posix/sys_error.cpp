/*
 * Reads errno and turns error codes into the standard library's generic-category messages.
 */
#include "platform/sys_error.h"

#include <cerrno>
#include <system_error>

namespace ombrix::platform {

std::string systemMessage(int code) { return std::generic_category().message(code); }

int lastErrorCode() { return errno; }

}  // namespace ombrix::platform
