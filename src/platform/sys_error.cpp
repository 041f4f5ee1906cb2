/*
 * Builds Error values from system codes, wrapping the bare cause in op when there is one.
 */
#include "platform/sys_error.h"

namespace ombrix::platform {

Error systemError(std::string_view op, int code) {
  Error cause(systemMessage(code), code);
  if (op.empty()) return cause;
  return Error::wrap(op, std::move(cause));
}

Error systemError(std::string_view op, const std::error_code& ec) {
  // Only numbers of the system category may go to systemMessage; the same number in another
  // category means something else, so it keeps that category's text.
  if (ec.category() == std::system_category()) return systemError(op, ec.value());
  Error cause(ec.message(), ec.value());
  if (op.empty()) return cause;
  return Error::wrap(op, std::move(cause));
}

Error lastSystemError(std::string_view op) {
  int code = lastErrorCode();
  return systemError(op, code);
}

}  // namespace ombrix::platform
