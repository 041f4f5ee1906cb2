// Building DHCP requests as a client would send them, for the tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "base/ip.h"

namespace ombrix::testing {

struct wireOption {
  uint8_t code;
  std::vector<uint8_t> data;
};

inline constexpr uint8_t kMac[6] = {0x02, 0xab, 0x0c, 0x00, 0x11, 0xfe};

// A BOOTREQUEST from an Ethernet client with the options given (option 53 among them as the caller wants).
inline std::vector<uint8_t> clientMessage(std::initializer_list<wireOption> options, IPv4 ciaddr = {},
                                          uint16_t flags = 0, uint8_t op = 1, uint8_t htype = 1, uint8_t hlen = 6) {
  std::vector<uint8_t> b(240, 0);
  b[0] = op;
  b[1] = htype;
  b[2] = hlen;
  b[3] = 3;                              // hops
  b[4] = 0xde, b[5] = 0xad, b[6] = 0xbe, b[7] = 0xef;  // xid
  b[8] = 0x00, b[9] = 0x07;              // secs
  b[10] = static_cast<uint8_t>(flags >> 8), b[11] = static_cast<uint8_t>(flags);
  for (int i = 0; i < 4; ++i) b[12 + i] = ciaddr[i];
  b[20] = 9, b[21] = 9, b[22] = 9, b[23] = 9;      // siaddr, never echoed
  b[24] = 10, b[25] = 1, b[26] = 2, b[27] = 3;     // giaddr
  for (int i = 0; i < 6; ++i) b[28 + i] = kMac[i];
  b[40] = 0x77;                                    // beyond hlen, still copied
  b[44] = 'x';                                     // sname, never echoed
  b[236] = 99, b[237] = 130, b[238] = 83, b[239] = 99;
  for (const auto& o : options) {
    b.push_back(o.code);
    b.push_back(static_cast<uint8_t>(o.data.size()));
    b.insert(b.end(), o.data.begin(), o.data.end());
  }
  b.push_back(255);
  return b;
}

inline wireOption msgType(uint8_t t) { return {53, {t}}; }
inline wireOption ipOption(uint8_t code, IPv4 ip) { return {code, {ip[0], ip[1], ip[2], ip[3]}}; }

}  // namespace ombrix::testing
