// Bytes from the system's cryptographic random source (getrandom on Linux, BCrypt on Windows).
#pragma once

#include <cstddef>

#include "base/error.h"

namespace ombrix::platform {

Status randomBytes(unsigned char* out, size_t n);

}  // namespace ombrix::platform
