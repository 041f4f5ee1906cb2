/*
 * Checks that IPv4 text is parsed strictly, formatted back to the same address, and that the host
 * is split from an address with or without a port.
 */
#include "base/ip.h"

#include <gtest/gtest.h>

namespace ombrix {
namespace {

TEST(IPv4, Parse) {
  struct Case {
    std::string_view text;
    std::optional<IPv4> want;
  };
  // IPv6-mapped addresses are accepted in several spellings: in ::FFFF:a4d:1 the groups 0a4d and
  // 0001 hold the bytes 10, 77 and 0, 1. A leading zero in a decimal part, a sign, a blank or a
  // zone suffix rejects the whole text.
  const Case cases[] = {
      {"10.77.0.1", IPv4{10, 77, 0, 1}},
      {"0.0.0.0", IPv4{0, 0, 0, 0}},
      {"255.255.255.255", IPv4{255, 255, 255, 255}},
      {"::ffff:10.77.0.1", IPv4{10, 77, 0, 1}},
      {"::FFFF:a4d:1", IPv4{10, 77, 0, 1}},
      {"0:0:0:0:0:ffff:10.77.0.2", IPv4{10, 77, 0, 2}},
      {"0::ffff:0a4d:0002", IPv4{10, 77, 0, 2}},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"256.1.1.1", std::nullopt},
      {"01.2.3.4", std::nullopt},
      {"1.2.3.04", std::nullopt},
      {"1..3.4", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"1.2.3.-4", std::nullopt},
      {"+1.2.3.4", std::nullopt},
      {"", std::nullopt},
      {"::1", std::nullopt},
      {"::10.77.0.1", std::nullopt},  // IPv4-compatible, not mapped
      {"::fffe:10.77.0.1", std::nullopt},
      {"1::ffff:10.77.0.1", std::nullopt},
      {"::ffff:10.77.0", std::nullopt},
      {"::ffff:1:2:3", std::nullopt},
      {"::ffff::1", std::nullopt},
      {"::ffff:10.77.0.1%eth0", std::nullopt},
      {"::ffff:", std::nullopt},
      {"::ffff:0x1:2", std::nullopt},
      {"localhost", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseIPv4(c.text), c.want) << c.text;
}

TEST(IPv4, FormatRoundTrip) {
  for (IPv4 ip : {IPv4{10, 77, 0, 1}, IPv4{0, 0, 0, 0}, IPv4{255, 255, 255, 255}, IPv4{192, 168, 100, 9}}) {
    auto text = formatIPv4(ip);
    EXPECT_EQ(parseIPv4(text), ip) << text;
  }
  // The round trip alone would also pass for a mapped spelling, which parseIPv4 accepts, so the
  // exact text is checked too.
  EXPECT_EQ(formatIPv4({10, 77, 0, 2}), "10.77.0.2");
}

TEST(IPv4, HostOfAddress) {
  struct Case {
    std::string_view in, host;
  };
  // An unbracketed address with several colons comes back whole, since the last group of fe80::1
  // could otherwise be taken for a port.
  const Case cases[] = {
      {"10.77.0.2:53122", "10.77.0.2"}, {"[::ffff:10.77.0.2]:80", "::ffff:10.77.0.2"},
      {"10.77.0.2", "10.77.0.2"},       {"fe80::1", "fe80::1"},
      {"[fe80::1]", "fe80::1"},         {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(hostOfAddress(c.in), c.host) << c.in;
}

}  // namespace
}  // namespace ombrix
