#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include "platform/random.h"

namespace ombrix::platform {

Status randomBytes(unsigned char* out, size_t n) {
  while (n > 0) {
    ssize_t got = ::getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      return fail("getrandom: " + std::generic_category().message(e), e);
    }
    out += got;
    n -= static_cast<size_t>(got);
  }
  return ok();
}

}  // namespace ombrix::platform
