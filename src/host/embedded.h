// The host payload and version text embedded in the agent executable.
#pragma once

#include <string_view>

namespace ombrix::host {

std::string_view embeddedHostPayload();
// The version text with surrounding white space removed ("0.10.3").
std::string_view embeddedHostVersion();

}  // namespace ombrix::host
