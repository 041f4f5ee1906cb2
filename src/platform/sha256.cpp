/*
 * Writes bytes as lower-case hexadecimal text, high four bits first, so 0x3A becomes "3a"; n of
 * zero gives an empty string.
 */
#include "platform/sha256.h"

namespace ombrix::platform {

std::string lowerHex(const unsigned char* bytes, size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; i++) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace ombrix::platform
