/*
 * Converts bytes to padded base64 text and back, each group passing through a 24-bit word that
 * holds three bytes or four 6-bit digits. Decoding stops at the first group it cannot accept and
 * returns an error, not partial output.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace ombrix {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Digits map to 0..63 and every other byte to -1, '=' included, which is how padding out of place
// gets refused.
constexpr std::array<int8_t, 256> decodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; i++) t[uint8_t(kAlphabet[i])] = int8_t(i);
  return t;
}
constexpr auto kDecode = decodeTable();

std::string corruptAt(size_t offset) { return "illegal base64 data at input byte " + std::to_string(offset); }

}  // namespace

std::string base64Encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (size_t rest = in.size() - i; rest > 0) {
    // Missing bytes count as zero bits: the single byte 0x4D gives digits 19 and 16, so the text
    // is "TQ==".
    uint32_t v = uint32_t(uint8_t(in[i])) << 16 | (rest == 2 ? uint32_t(uint8_t(in[i + 1])) << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> base64Decode(std::string_view in) {
  std::string out;
  out.reserve(in.size() / 4 * 3);
  if (in.size() % 4 != 0) return fail(corruptAt(in.size() / 4 * 4));
  for (size_t i = 0; i < in.size(); i += 4) {
    bool last = i + 4 == in.size();
    // Only the last group may be padded; for "TQ==" pad is 2, so two digits are read and one byte
    // is written.
    int pad = last ? (in[i + 3] == '=') + (in[i + 2] == '=' && in[i + 3] == '=') : 0;
    uint32_t v = 0;
    for (int k = 0; k < 4 - pad; k++) {
      int8_t d = kDecode[uint8_t(in[i + k])];
      if (d < 0) return fail(corruptAt(i + k));
      v |= uint32_t(d) << (18 - 6 * k);
    }
    out += char(v >> 16);
    if (pad < 2) out += char(v >> 8);
    if (pad < 1) out += char(v);
  }
  return out;
}

}  // namespace ombrix
