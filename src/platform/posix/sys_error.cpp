#include "platform/sys_error.h"

#include <cerrno>
#include <system_error>

namespace ombrix::platform {

std::string systemMessage(int code) { return std::generic_category().message(code); }

int lastErrorCode() { return errno; }

errorKind systemErrorKind(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      return errorKind::notFound;
    case EEXIST:
    case ENOTEMPTY:
      return errorKind::alreadyExists;
    case EACCES:
    case EPERM:
      return errorKind::accessDenied;
    case ETIMEDOUT:
      return errorKind::timedOut;
    case ECANCELED:
      return errorKind::cancelled;
    default:
      return errorKind::other;
  }
}

}  // namespace ombrix::platform
