#include "platform/session.h"

namespace ombrix::platform {

Error startFailure(Error e) {
  if (cannotRunCode(e.code())) return std::move(e).withKind(errorKind::cannotRun);
  return e;
}

bool programCannotRun(const Error& startError) { return startError.is(errorKind::cannotRun); }

}  // namespace ombrix::platform
