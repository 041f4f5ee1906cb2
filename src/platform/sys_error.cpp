#include "platform/sys_error.h"

namespace ombrix::platform {

Error systemError(std::string_view op, int code) {
  Error cause(systemMessage(code), code, systemErrorKind(code));
  if (op.empty()) return cause;
  return Error::wrap(op, std::move(cause));
}

Error systemError(std::string_view op, const std::error_code& ec) {
  if (ec.category() == std::system_category()) return systemError(op, ec.value());
  errorKind kind = errorKind::other;
  if (ec == std::errc::no_such_file_or_directory) kind = errorKind::notFound;
  else if (ec == std::errc::file_exists) kind = errorKind::alreadyExists;
  else if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) kind = errorKind::accessDenied;
  else if (ec == std::errc::timed_out) kind = errorKind::timedOut;
  else if (ec == std::errc::operation_canceled) kind = errorKind::cancelled;
  Error cause(ec.message(), ec.value(), kind);
  if (op.empty()) return cause;
  return Error::wrap(op, std::move(cause));
}

Error lastSystemError(std::string_view op) {
  int code = lastErrorCode();
  return systemError(op, code);
}

}  // namespace ombrix::platform
