/*
 * Fills a buffer with random bytes from the system's preferred generator, in pieces because one
 * call takes a 32-bit length.
 */
#include <windows.h>
#include <bcrypt.h>

#include <limits>

#include "platform/random.h"

namespace ombrix::platform {

Status randomBytes(unsigned char* out, size_t n) {
  while (n > 0) {
    // For 5 GiB the first pass asks for 4294967295 bytes and the second for the remaining
    // 1073741825.
    ULONG chunk = n > std::numeric_limits<ULONG>::max() ? std::numeric_limits<ULONG>::max() : static_cast<ULONG>(n);
    NTSTATUS st = BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st < 0) return fail("BCryptGenRandom: status " + std::to_string(static_cast<unsigned long>(st)), static_cast<int>(st));
    out += chunk;
    n -= chunk;
  }
  return ok();
}

}  // namespace ombrix::platform
