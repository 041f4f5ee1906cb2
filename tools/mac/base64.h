// Standard base64 with padding, the way the box's clipboard carries pictures.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ombrix::mac {

std::string base64Encode(std::string_view bytes);
// Fails on a character outside the alphabet or a length that is not a multiple of 4.
Result<std::string> base64Decode(std::string_view text);

}  // namespace ombrix::mac
