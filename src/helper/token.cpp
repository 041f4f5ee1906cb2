/*
 * Makes the helper's token and checks the ones presented to it. newToken draws random bytes and
 * writes them through lowerHex; tokensEqual compares the resulting texts.
 */
#include "helper/token.h"

#include <array>

#include "platform/random.h"

namespace ombrix::helper {

// Two characters a byte, so 0xA7 gives "a7" and zero bytes are kept as "00".
std::string lowerHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

Result<std::string> newToken() {
  std::array<unsigned char, kTokenBytes> raw{};
  if (auto st = platform::randomBytes(raw.data(), raw.size()); !st) return failWrap("token", st.error());
  return lowerHex(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

bool tokensEqual(std::string_view given, std::string_view expected) {
  // Every byte of the expected token is looked at, whatever the length of the given one.
  unsigned diff = given.size() == expected.size() ? 0u : 1u;
  for (size_t i = 0; i < expected.size(); ++i) {
    // Past the end of a shorter text a 0 stands in; diff is already 1 by then, so it cannot match.
    unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff |= g ^ static_cast<unsigned char>(expected[i]);
  }
  // An empty expected token matches nothing, not even an empty given one.
  return diff == 0 && !expected.empty();
}

}  // namespace ombrix::helper
