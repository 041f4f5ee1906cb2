// Standard base64 with padding, as pictures travel in the clipboard's JSON.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ombrix::helper {

std::string base64Encode(std::string_view bytes);
// Strict: only the standard alphabet, padding to a multiple of 4; errors name the first bad byte's offset.
Result<std::string> base64Decode(std::string_view text);

}  // namespace ombrix::helper
