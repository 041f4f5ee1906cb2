/*
 * Checks the DHCP codec at byte level, from raw buffers into parseDHCP and from parsed requests
 * through buildReply back to raw bytes. The parse tests append options to a minimal valid header,
 * or take a full client message, and compare the resulting error, option map or fixed fields. The
 * reply tests first parse a client message, because buildReply copies fields from the request, and
 * then compare the output offset by offset. The last test closes the loop by parsing a built reply
 * again.
 */
#include <gtest/gtest.h>

#include "dhcp_wire.h"
#include "link/dhcp.h"

namespace ombrix::link {
namespace {

using testing::clientMessage;
using testing::msgType;

// The shortest input that parses: 236 bytes of fixed fields, all zero here, and the four cookie
// bytes at 236 to 239. Options start at offset 240.
std::vector<uint8_t> header240() {
  std::vector<uint8_t> b(240, 0);
  b[236] = 99, b[237] = 130, b[238] = 83, b[239] = 99;
  return b;
}

// GCC 12 sees a copy past the end in the std::vector code inlined here; there is none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
std::vector<uint8_t> withTail(std::initializer_list<uint8_t> tail) {
  auto b = header240();
  b.insert(b.end(), tail);
  return b;
}
#pragma GCC diagnostic pop

// Each input breaks one rule, and the exact error text is part of what is checked. The 239 zero
// bytes also lack a cookie, so that row fixes the order: length is tested before the cookie.
TEST(ParseDHCP, Failures) {
  auto badCookie = header240();
  // Only the last cookie byte differs, so a parser comparing fewer than all four bytes would fail
  // here.
  badCookie[239] = 98;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;
  } cases[] = {
      {"empty", {}, "packet too short"},
      {"239 bytes", std::vector<uint8_t>(239, 0), "packet too short"},
      {"wrong cookie", badCookie, "missing DHCP magic cookie"},
      {"code without length", withTail({53}), "truncated option"},
      {"code without length after a good option", withTail({53, 1, 1, 0, 61}), "truncated option"},
      {"length past the end", withTail({53, 2, 1}), "truncated option data"},
      {"length past the end by many", withTail({12, 255, 'a', 'b'}), "truncated option data"},
  };
  for (const auto& c : cases) {
    auto r = parseDHCP(c.bytes);
    // Must stop the test on a successful parse, since the next line reads the error.
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
  }
}

// In the pads row, the 0 inside 10, 77, 0, 2 is data of option 50 and must not be skipped as a
// pad. The lone 53 after 255 would be a truncated option if the walk went on past the end marker.
// A repeated code replaces the earlier data and is not joined to it.
TEST(ParseDHCP, OptionWalk) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::map<uint8_t, std::vector<uint8_t>> options;
  } cases[] = {
      {"240 bytes, no options", header240(), {}},
      {"end at once", withTail({255, 53}), {}},
      {"pads between options", withTail({0, 0, 53, 1, 3, 0, 50, 4, 10, 77, 0, 2, 0}), {{53, {3}}, {50, {10, 77, 0, 2}}}},
      {"bytes after end ignored", withTail({53, 1, 1, 255, 50, 200, 1}), {{53, {1}}}},
      {"no end option", withTail({53, 1, 8}), {{53, {8}}}},
      {"second duplicate counts", withTail({50, 4, 1, 2, 3, 4, 50, 4, 10, 77, 0, 2, 255}), {{50, {10, 77, 0, 2}}}},
      {"zero-length option", withTail({80, 0, 255}), {{80, {}}}},
  };
  for (const auto& c : cases) {
    auto r = parseDHCP(c.bytes);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text();
    EXPECT_EQ(r->Options, c.options) << c.name;
  }
}

TEST(ParseDHCP, FixedFieldsAndOwnership) {
  auto bytes = clientMessage({msgType(kDHCPRequest)}, IPv4{10, 77, 0, 2}, 0x8000);
  // Offset 16 is yiaddr; four different values also reveal a wrong byte order.
  bytes[16] = 1, bytes[17] = 2, bytes[18] = 3, bytes[19] = 4;
  auto r = parseDHCP(bytes);
  ASSERT_TRUE(r.has_value());
  std::fill(bytes.begin(), bytes.end(), 0xee);  // the packet shares nothing with the buffer
  EXPECT_EQ(r->Op, 1);
  EXPECT_EQ(r->HType, 1);
  EXPECT_EQ(r->HLen, 6);
  EXPECT_EQ(r->Hops, 3);
  EXPECT_EQ(r->XID, 0xdeadbeefu);
  EXPECT_EQ(r->Secs, 7);
  EXPECT_EQ(r->Flags, 0x8000);
  EXPECT_EQ(r->CIAddr, (IPv4{10, 77, 0, 2}));
  EXPECT_EQ(r->YIAddr, (IPv4{1, 2, 3, 4}));
  EXPECT_EQ(r->SIAddr, (IPv4{9, 9, 9, 9}));
  EXPECT_EQ(r->GIAddr, (IPv4{10, 1, 2, 3}));
  // The 0x77 at index 12 lies beyond the six bytes that HLen counts, so this fails if only the
  // hardware address is copied.
  std::array<uint8_t, 16> chaddr{0x02, 0xab, 0x0c, 0x00, 0x11, 0xfe, 0, 0, 0, 0, 0, 0, 0x77, 0, 0, 0};
  EXPECT_EQ(r->CHAddr, chaddr);
  EXPECT_EQ(r->Options.at(53), std::vector<uint8_t>{kDHCPRequest});
}

TEST(BuildReply, Layout) {
  struct Case {
    const char* name;
    uint8_t requestType;
    uint8_t replyType;
    bool expectCiaddr;
  } cases[] = {
      {"ACK to INFORM carries ciaddr", kDHCPInform, kDHCPAck, true},
      {"ACK to REQUEST has ciaddr 0", kDHCPRequest, kDHCPAck, false},
      {"OFFER has ciaddr 0", kDHCPInform, kDHCPOffer, false},
      {"NAK has ciaddr 0", kDHCPInform, kDHCPNak, false},
  };
  for (const auto& c : cases) {
    for (uint16_t flags : {uint16_t{0}, uint16_t{0x8000}}) {
      auto req = parseDHCP(clientMessage({msgType(c.requestType)}, IPv4{10, 77, 0, 2}, flags));
      ASSERT_TRUE(req.has_value());
      auto out = buildReply(*req, c.replyType, IPv4{10, 77, 0, 9}, {{54, {10, 77, 0, 1}}});
      SCOPED_TRACE(c.name);
      // The content takes 240 + 3 (option 53) + 6 (option 54) + 1 (end) = 250 bytes, and 50 zeros
      // pad it to 300.
      ASSERT_EQ(out.size(), 300u);
      EXPECT_EQ(out[0], 2);
      EXPECT_EQ(out[1], 1);
      EXPECT_EQ(out[2], 6);
      EXPECT_EQ(out[3], 0) << "hops";
      EXPECT_EQ(std::vector<uint8_t>(out.begin() + 4, out.begin() + 8), (std::vector<uint8_t>{0xde, 0xad, 0xbe, 0xef}));
      EXPECT_EQ(out[8], 0) << "secs";
      EXPECT_EQ(out[9], 0) << "secs";
      // The flags go out high byte first: 0x8000 gives 0x80 here and 0 in the next byte.
      EXPECT_EQ(out[10], flags >> 8);
      EXPECT_EQ(out[11], 0);
      std::vector<uint8_t> ciaddr(out.begin() + 12, out.begin() + 16);
      EXPECT_EQ(ciaddr, (c.expectCiaddr ? std::vector<uint8_t>{10, 77, 0, 2} : std::vector<uint8_t>(4, 0)));
      EXPECT_EQ(std::vector<uint8_t>(out.begin() + 16, out.begin() + 20), (std::vector<uint8_t>{10, 77, 0, 9}));
      EXPECT_EQ(std::vector<uint8_t>(out.begin() + 20, out.begin() + 24), std::vector<uint8_t>(4, 0)) << "siaddr";
      EXPECT_EQ(std::vector<uint8_t>(out.begin() + 24, out.begin() + 28), (std::vector<uint8_t>{10, 1, 2, 3}));
      EXPECT_EQ(out[28], 0x02);
      // Index 12 of chaddr, which starts at offset 28.
      EXPECT_EQ(out[40], 0x77) << "all 16 bytes of chaddr";
      EXPECT_EQ(std::vector<uint8_t>(out.begin() + 44, out.begin() + 236), std::vector<uint8_t>(192, 0));
      std::vector<uint8_t> options(out.begin() + 236, out.begin() + 250);
      EXPECT_EQ(options, (std::vector<uint8_t>{99, 130, 83, 99, 53, 1, c.replyType, 54, 4, 10, 77, 0, 1, 255}));
      EXPECT_EQ(std::vector<uint8_t>(out.begin() + 250, out.end()), std::vector<uint8_t>(50, 0));
    }
  }
}

TEST(BuildReply, NoAddressMeansZeroAndLongRepliesAreNotPadded) {
  auto req = parseDHCP(clientMessage({msgType(kDHCPDiscover)}));
  ASSERT_TRUE(req.has_value());
  auto none = buildReply(*req, kDHCPNak, std::nullopt, {});
  EXPECT_EQ(std::vector<uint8_t>(none.begin() + 16, none.begin() + 20), std::vector<uint8_t>(4, 0));

  std::vector<dhcpOption> big = {{12, std::vector<uint8_t>(200, 'a')}, {15, std::vector<uint8_t>(100, 'b')}};
  auto out = buildReply(*req, kDHCPOffer, std::nullopt, big);
  // Each option costs two bytes for code and length besides its data, so 200 and 100 bytes become
  // 202 and 102; the total is 548, above the 300 minimum.
  EXPECT_EQ(out.size(), 240u + 3 + 202 + 102 + 1);
  EXPECT_EQ(out.back(), 255);
  // Our own reply reads back as what was written.
  auto back = parseDHCP(out);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Options.at(12), big[0].data);
  EXPECT_EQ(back->Options.at(15), big[1].data);
  EXPECT_EQ(back->Options.at(53), std::vector<uint8_t>{kDHCPOffer});
}

}  // namespace
}  // namespace ombrix::link
