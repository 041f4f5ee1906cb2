#include "base/ip.h"

#include <charconv>
#include <cctype>

namespace ombrix {
namespace {

std::optional<IPv4> parseDotted(std::string_view s) {
  IPv4 out{};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    size_t n = 0;
    while (n < s.size() && std::isdigit(static_cast<unsigned char>(s[n]))) ++n;
    if (n == 0 || n > 3 || (n > 1 && s[0] == '0')) return std::nullopt;  // no leading zeros
    unsigned v = 0;
    std::from_chars(s.data(), s.data() + n, v);
    if (v > 255) return std::nullopt;
    out[i] = static_cast<uint8_t>(v);
    s.remove_prefix(n);
  }
  if (!s.empty()) return std::nullopt;
  return out;
}

bool equalsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::optional<uint16_t> parseHex16(std::string_view s) {
  if (s.empty() || s.size() > 4) return std::nullopt;
  unsigned v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return static_cast<uint16_t>(v);
}

}  // namespace

std::optional<IPv4> parseIPv4(std::string_view text) {
  if (auto v = parseDotted(text)) return v;
  // IPv4-mapped IPv6: "::ffff:" followed by a dotted quad or two hex groups.
  constexpr std::string_view kMapped = "::ffff:";
  if (text.size() > kMapped.size() && equalsFold(text.substr(0, kMapped.size()), kMapped)) {
    auto rest = text.substr(kMapped.size());
    if (auto v = parseDotted(rest)) return v;
    auto colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto hi = parseHex16(rest.substr(0, colon));
    auto lo = parseHex16(rest.substr(colon + 1));
    if (!hi || !lo) return std::nullopt;
    return IPv4{static_cast<uint8_t>(*hi >> 8), static_cast<uint8_t>(*hi), static_cast<uint8_t>(*lo >> 8),
                static_cast<uint8_t>(*lo)};
  }
  return std::nullopt;
}

std::string formatIPv4(const IPv4& ip) {
  return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
         std::to_string(ip[3]);
}

std::string_view hostOfAddress(std::string_view hostPort) {
  if (!hostPort.empty() && hostPort.front() == '[') {
    auto end = hostPort.find(']');
    return end == std::string_view::npos ? hostPort : hostPort.substr(1, end - 1);
  }
  auto colon = hostPort.rfind(':');
  if (colon != std::string_view::npos && hostPort.find(':') == colon) return hostPort.substr(0, colon);
  return hostPort;
}

}  // namespace ombrix
