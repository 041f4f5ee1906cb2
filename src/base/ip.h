// IPv4 addresses as four bytes, with the text forms the system reads and writes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix {

using IPv4 = std::array<uint8_t, 4>;

// Dotted-quad text, also accepting the IPv4-mapped IPv6 forms ("::ffff:10.77.0.1", "::ffff:a4d:1").
std::optional<IPv4> parseIPv4(std::string_view text);
std::string formatIPv4(const IPv4& ip);
// The host part of "ip:port", "[v6]:port" or a bare address.
std::string_view hostOfAddress(std::string_view hostPort);

}  // namespace ombrix
