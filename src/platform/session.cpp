#include "platform/session.h"

namespace ombrix::platform {

// Only a failure of the start itself says the program cannot run; a missing file met while making the
// environment or the job around it says nothing about the program.
bool programCannotRun(const Error& startError) {
  return startError.text().starts_with("start: ") && cannotRunCode(startError.code());
}

}  // namespace ombrix::platform
