// Inputs the fuzzer found, through the same path as a received datagram: parse, decide, build.
#include <gtest/gtest.h>

#include "link/dhcp.h"

namespace ombrix::link {
namespace {

std::vector<uint8_t> message(std::vector<std::pair<size_t, std::vector<uint8_t>>> header, std::vector<uint8_t> tail) {
  std::vector<uint8_t> b(236, 0);
  for (auto& [off, bytes] : header) std::copy(bytes.begin(), bytes.end(), b.begin() + off);
  b.insert(b.end(), {99, 130, 83, 99});
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

TEST(DHCPRegressions, FuzzerInputs) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      // An empty option 53 followed by pads and an option running to the last byte.
      {"empty message type",
       message({{0, {1, 1, 6, 0, 0x12, 0x34, 0x56, 0x78}}, {12, {10, 77, 0, 2, 7}}, {28, {2, 0, 0, 0, 0, 1}}},
               {0x35, 0, 0, 0, 0, 1, 7, 0x36, 4, 0x0a, 0x4d, 0, 1, 0xff})},
  };
  dhcpLogic logic{{10, 77, 0, 1}, {10, 77, 0, 2}, {255, 255, 255, 0}, 86400};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = parseDHCP(c.bytes);
    ASSERT_TRUE(p.has_value()) << p.error().text();
    EXPECT_TRUE(p->Options.at(53).empty());
    EXPECT_FALSE(logic.decide(*p).has_value()) << "no message type, no answer";
    std::vector<dhcpOption> options;
    for (const auto& [code, data] : p->Options)
      if (code != 53) options.push_back({code, data});
    auto reply = buildReply(*p, kDHCPAck, p->YIAddr, options);
    auto back = parseDHCP(reply);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->Options.at(53), std::vector<uint8_t>{kDHCPAck});
    EXPECT_EQ(back->Options.at(1), p->Options.at(1));
  }
}

}  // namespace
}  // namespace ombrix::link
