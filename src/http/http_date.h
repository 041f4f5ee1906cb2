// HTTP dates: "Mon, 02 Jan 2006 15:04:05 GMT".
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix::http {

std::string formatHTTPDate(std::chrono::system_clock::time_point t);
// Reads the three forms a client may send (RFC 1123, RFC 850, asctime), to the second.
std::optional<std::chrono::sys_seconds> parseHTTPDate(std::string_view s);

}  // namespace ombrix::http
