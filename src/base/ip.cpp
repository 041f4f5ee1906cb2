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
    // The limit of three digits also keeps the value at 999 or less, so the conversion below
    // cannot overflow.
    if (n == 0 || n > 3 || (n > 1 && s[0] == '0')) return std::nullopt;  // no leading zeros
    unsigned v = 0;
    std::from_chars(s.data(), s.data() + n, v);
    if (v > 255) return std::nullopt;
    out[i] = static_cast<uint8_t>(v);
    s.remove_prefix(n);
  }
  // Refuses anything left after the fourth number, such as a fifth part, a port or a blank.
  if (!s.empty()) return std::nullopt;
  return out;
}

std::optional<uint16_t> parseHex16(std::string_view s) {
  // At most four hex digits, so the value fits in 16 bits.
  if (s.empty() || s.size() > 4) return std::nullopt;
  unsigned v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return static_cast<uint16_t>(v);
}

// Any IPv6 text form ("::ffff:a4d:1", "0:0:0:0:0:ffff:10.77.0.1"), as eight groups.
std::optional<std::array<uint16_t, 8>> parseIPv6(std::string_view s) {
  // Groups before the "::" go to head and those after it to tail, because the length of the gap is
  // known only at the end.
  std::array<uint16_t, 8> head{}, tail{};
  size_t nHead = 0, nTail = 0;
  bool gap = false;
  if (s.starts_with("::")) {
    gap = true;
    s.remove_prefix(2);
  }
  while (!s.empty()) {
    auto& groups = gap ? tail : head;
    size_t& n = gap ? nTail : nHead;
    size_t colon = s.find(':');
    std::string_view part = s.substr(0, colon);
    if (colon == std::string_view::npos && part.find('.') != std::string_view::npos) {
      auto v4 = parseDotted(part);  // a final dotted quad fills two groups
      if (!v4 || nHead + nTail + 2 > 8) return std::nullopt;
      // The first number is the high byte: 10.77 becomes 0x0A4D.
      groups[n++] = static_cast<uint16_t>((*v4)[0] << 8 | (*v4)[1]);
      groups[n++] = static_cast<uint16_t>((*v4)[2] << 8 | (*v4)[3]);
      s = {};
      break;
    }
    auto g = parseHex16(part);
    if (!g || nHead + nTail + 1 > 8) return std::nullopt;
    groups[n++] = *g;
    if (colon == std::string_view::npos) {
      s = {};
      break;
    }
    s.remove_prefix(colon + 1);
    // One colon has just been removed, so another one here means "::". The text may end after it,
    // as in "1::".
    if (s.starts_with(":")) {
      if (gap) return std::nullopt;  // only one "::"
      gap = true;
      s.remove_prefix(1);
    } else if (s.empty()) {
      return std::nullopt;  // a trailing single colon
    }
  }
  size_t total = nHead + nTail;
  // A "::" must stand for at least one group, so at most seven may be written out; without it
  // there must be exactly eight.
  if (gap ? total > 7 : total != 8) return std::nullopt;
  std::array<uint16_t, 8> out{};
  for (size_t i = 0; i < nHead; ++i) out[i] = head[i];
  // The tail is aligned to the end: for "::ffff:a4d:1" its three groups land at 5, 6 and 7, and
  // the groups before them stay zero.
  for (size_t i = 0; i < nTail; ++i) out[8 - nTail + i] = tail[i];
  return out;
}

}  // namespace

// GCC 12 sees a search past the end in the std::string_view code inlined here; there is none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overread"
std::optional<IPv4> parseIPv4(std::string_view text) {
  if (auto v = parseDotted(text)) return v;
  // The IPv4-mapped IPv6 form ::ffff:a.b.c.d in any of its spellings.
  if (text.find(':') == std::string_view::npos) return std::nullopt;
  auto g = parseIPv6(text);
  if (!g) return std::nullopt;
  for (int i = 0; i < 5; ++i)
    if ((*g)[i] != 0) return std::nullopt;
  if ((*g)[5] != 0xFFFF) return std::nullopt;
  return IPv4{static_cast<uint8_t>((*g)[6] >> 8), static_cast<uint8_t>((*g)[6]), static_cast<uint8_t>((*g)[7] >> 8),
              static_cast<uint8_t>((*g)[7])};
}
#pragma GCC diagnostic pop

std::string formatIPv4(const IPv4& ip) {
  return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
         std::to_string(ip[3]);
}

// The result is a view into the argument and is valid only as long as that text. "[::1]:80" gives
// "::1".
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
