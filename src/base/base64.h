// Standard base64 with padding, as pictures travel in the clipboard's JSON (the helper's and the Mac's).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ombrix {

std::string base64Encode(std::string_view bytes);
// Strict: only the standard alphabet, padding to a multiple of 4; errors name the first bad byte's offset.
Result<std::string> base64Decode(std::string_view text);

}  // namespace ombrix
