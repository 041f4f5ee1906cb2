/*
 * Fills the buffer from the kernel's random generator, repeating the call because it may return
 * fewer bytes than asked or be interrupted by a signal.
 */
#include <sys/random.h>

#include <cerrno>
#include "platform/random.h"
#include "platform/sys_error.h"

namespace ombrix::platform {

Status randomBytes(unsigned char* out, size_t n) {
  while (n > 0) {
    ssize_t got = ::getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(lastSystemError("getrandom"));
    }
    out += got;
    n -= static_cast<size_t>(got);
  }
  return ok();
}

}  // namespace ombrix::platform
