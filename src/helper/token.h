// The helper's token: 24 random bytes as 48 lower-case hexadecimal characters, new for every start.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ombrix::helper {

inline constexpr size_t kTokenBytes = 24;

Result<std::string> newToken();
// "0123456789abcdef", the high nibble of each byte first.
std::string lowerHex(std::string_view bytes);
// Exact, case-sensitive equality whose time does not depend on where the texts differ.
bool tokensEqual(std::string_view given, std::string_view expected);

}  // namespace ombrix::helper
