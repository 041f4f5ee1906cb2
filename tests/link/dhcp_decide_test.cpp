/*
 * Checks the DHCP decision step without sockets: the bytes of a client message are parsed and
 * handed to decide. The outcome is no value for an ignored message, a note without a reply, or a
 * reply with a note and sometimes a unicast address. Replies are inspected as raw bytes, fixed
 * fields by offset and options by walking them in order. A fresh dhcpLogic is made for each
 * decision, so no state passes between cases.
 */
#include <gtest/gtest.h>

#include "dhcp_wire.h"
#include "link/dhcp.h"

namespace ombrix::link {
namespace {

using testing::clientMessage;
using testing::ipOption;
using testing::msgType;
using testing::wireOption;

constexpr IPv4 kBox{10, 77, 0, 1};
constexpr IPv4 kClient{10, 77, 0, 2};
constexpr IPv4 kZero{};

dhcpLogic defaults() { return dhcpLogic::fromConfig(Config{}); }

// The ASSERT macros need a void function, so a parse failure is recorded with EXPECT and an empty
// packet keeps the caller running.
dhcpPacket parsed(const std::vector<uint8_t>& bytes) {
  auto p = parseDHCP(bytes);
  EXPECT_TRUE(p.has_value());
  return p.value_or(dhcpPacket{});
}

// The options of a reply, in order, as (code, data).
std::vector<std::pair<uint8_t, std::vector<uint8_t>>> optionsInOrder(const std::vector<uint8_t>& reply) {
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> out;
  // Options start after the 236-byte fixed header and the 4-byte cookie. Each takes 2 + length
  // bytes, so a 4-byte address moves i by 6. A pad byte would be taken for an option code, so the
  // walk fits replies that have padding only after the 255.
  size_t i = 240;
  while (i < reply.size() && reply[i] != 255) {
    out.push_back({reply[i], std::vector<uint8_t>(reply.begin() + i + 2, reply.begin() + i + 2 + reply[i + 1])});
    i += 2 + reply[i + 1];
  }
  return out;
}

IPv4 field(const std::vector<uint8_t>& reply, size_t off) {
  return {reply[off], reply[off + 1], reply[off + 2], reply[off + 3]};
}

TEST(Decide, DefaultOfferByteForByte) {
  auto d = defaults().decide(parsed(clientMessage({msgType(kDHCPDiscover)}, kZero, 0x8000)));
  ASSERT_TRUE(d.has_value());
  ASSERT_TRUE(d->reply.has_value());
  EXPECT_FALSE(d->unicast.has_value());
  EXPECT_EQ(d->note, "OFFER 10.77.0.2 to 02:ab:0c:00:11:fe");

  // The 38 bytes of cookie and options end at offset 274; the rest up to 300 must stay zero, as
  // must the fixed fields not set below.
  std::vector<uint8_t> want(300, 0);
  want[0] = 2, want[1] = 1, want[2] = 6;
  want[4] = 0xde, want[5] = 0xad, want[6] = 0xbe, want[7] = 0xef;
  want[10] = 0x80;
  want[16] = 10, want[17] = 77, want[18] = 0, want[19] = 2;
  // The relay address is copied from the request, and so is all of chaddr, including the 0x77
  // beyond the 6 address bytes.
  want[24] = 10, want[25] = 1, want[26] = 2, want[27] = 3;
  const uint8_t chaddr[16] = {0x02, 0xab, 0x0c, 0x00, 0x11, 0xfe, 0, 0, 0, 0, 0, 0, 0x77, 0, 0, 0};
  std::copy(std::begin(chaddr), std::end(chaddr), want.begin() + 28);
  const uint8_t tail[] = {99, 130, 83, 99,                //
                          53, 1, 2,                       //
                          54, 4, 10, 77, 0, 1,            //
                          51, 4, 0, 1, 81, 128,           // 86400
                          58, 4, 0, 0, 168, 192,          // 43200
                          59, 4, 0, 1, 39, 80,            // 75600
                          1, 4, 255, 255, 255, 0,         //
                          255};
  std::copy(std::begin(tail), std::end(tail), want.begin() + 236);
  EXPECT_EQ(*d->reply, want);
}

TEST(Decide, LeaseTimes) {
  struct Case {
    uint32_t lease, t1, t2;
  } cases[] = {{100, 50, 84}, {86400, 43200, 75600}, {7, 3, 0}, {0, 0, 0}, {0xffffffff, 0x7fffffff, 0x1fffffff * 7u}};
  for (const auto& c : cases) {
    auto logic = defaults();
    logic.leaseSeconds = c.lease;
    auto d = logic.decide(parsed(clientMessage({msgType(kDHCPDiscover)})));
    ASSERT_TRUE(d && d->reply);
    auto opts = optionsInOrder(*d->reply);
    auto be = [](uint32_t v) {
      return std::vector<uint8_t>{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    };
    // The order is 53, 54, 51, 58, 59, 1, which puts the three times at indexes 2 to 4.
    ASSERT_EQ(opts.size(), 6u);
    EXPECT_EQ(opts[2], (std::pair<uint8_t, std::vector<uint8_t>>{51, be(c.lease)})) << c.lease;
    EXPECT_EQ(opts[3], (std::pair<uint8_t, std::vector<uint8_t>>{58, be(c.t1)})) << c.lease;
    EXPECT_EQ(opts[4], (std::pair<uint8_t, std::vector<uint8_t>>{59, be(c.t2)})) << c.lease;
  }
}

TEST(Decide, Requests) {
  // Silence and a NAK are different answers: a request naming another server gets none, while one
  // for a wrong address gets a NAK. Option 50 goes before ciaddr, and unicast is used when the
  // address came from ciaddr alone.
  enum class Want { none, ackBroadcast, ackUnicast, nak };
  // Options 50 and 54 count at exactly 4 bytes. With 3 bytes in option 54 the client is taken to
  // have named no server; with 5 bytes in option 50 and a zero ciaddr it has asked for no address,
  // so nothing is sent.
  struct Case {
    const char* name;
    std::vector<uint8_t> message;
    Want want;
    const char* note;
  } cases[] = {
      {"selecting, 50 and 54", clientMessage({msgType(3), ipOption(50, kClient), ipOption(54, kBox)}), Want::ackBroadcast,
       "ACK 10.77.0.2 to 02:ab:0c:00:11:fe"},
      {"init-reboot, 50 only", clientMessage({msgType(3), ipOption(50, kClient)}), Want::ackBroadcast,
       "ACK 10.77.0.2 to 02:ab:0c:00:11:fe"},
      {"renewing by ciaddr", clientMessage({msgType(3)}, kClient), Want::ackUnicast, "ACK 10.77.0.2 to 02:ab:0c:00:11:fe"},
      {"option 50 wins over ciaddr", clientMessage({msgType(3), ipOption(50, kClient)}, IPv4{10, 77, 0, 3}),
       Want::ackBroadcast, "ACK 10.77.0.2 to 02:ab:0c:00:11:fe"},
      {"wrong address", clientMessage({msgType(3), ipOption(50, IPv4{192, 168, 1, 7})}), Want::nak,
       "NAK 02:ab:0c:00:11:fe (asked for 192.168.1.7)"},
      {"renewing a wrong address", clientMessage({msgType(3)}, IPv4{10, 77, 0, 3}), Want::nak,
       "NAK 02:ab:0c:00:11:fe (asked for 10.77.0.3)"},
      {"foreign server", clientMessage({msgType(3), ipOption(50, kClient), ipOption(54, IPv4{10, 77, 0, 254})}),
       Want::none, ""},
      {"short server id is not a choice", clientMessage({msgType(3), ipOption(50, kClient), {54, {10, 77, 0}}}),
       Want::ackBroadcast, "ACK 10.77.0.2 to 02:ab:0c:00:11:fe"},
      {"no address at all", clientMessage({msgType(3)}), Want::none, ""},
      {"five-byte option 50 ignored", clientMessage({msgType(3), {50, {10, 77, 0, 2, 0}}}), Want::none, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = defaults().decide(parsed(c.message));
    if (c.want == Want::none) {
      EXPECT_FALSE(d.has_value());
      continue;
    }
    ASSERT_TRUE(d && d->reply);
    EXPECT_EQ(d->note, c.note);
    auto opts = optionsInOrder(*d->reply);
    ASSERT_FALSE(opts.empty());
    if (c.want == Want::nak) {
      // A NAK carries its type and the server id alone, without lease times or mask.
      EXPECT_EQ(opts, (decltype(opts){{53, {kDHCPNak}}, {54, {10, 77, 0, 1}}}));
      EXPECT_EQ(field(*d->reply, 16), kZero);
      EXPECT_FALSE(d->unicast.has_value());
      continue;
    }
    EXPECT_EQ(opts[0], (std::pair<uint8_t, std::vector<uint8_t>>{53, {kDHCPAck}}));
    EXPECT_EQ(opts.size(), 6u);
    EXPECT_EQ(field(*d->reply, 16), kClient);
    EXPECT_EQ(field(*d->reply, 12), kZero) << "ciaddr only for an INFORM";
    if (c.want == Want::ackUnicast) {
      ASSERT_TRUE(d->unicast.has_value());
      EXPECT_EQ(*d->unicast, kClient);
    } else {
      EXPECT_FALSE(d->unicast.has_value());
    }
  }
}

TEST(Decide, InformReleaseAndOthers) {
  // An INFORM comes from a client that already has an address, so the ACK goes to its ciaddr,
  // assigns no address and leaves out the three lease times.
  auto inform = defaults().decide(parsed(clientMessage({msgType(kDHCPInform)}, kClient)));
  ASSERT_TRUE(inform && inform->reply);
  EXPECT_EQ(inform->note, "ACK (inform) 10.77.0.2");
  ASSERT_TRUE(inform->unicast.has_value());
  EXPECT_EQ(*inform->unicast, kClient);
  EXPECT_EQ(field(*inform->reply, 12), kClient);
  EXPECT_EQ(field(*inform->reply, 16), kZero);
  EXPECT_EQ(optionsInOrder(*inform->reply),
            (decltype(optionsInOrder({})){{53, {kDHCPAck}}, {54, {10, 77, 0, 1}}, {1, {255, 255, 255, 0}}}));

  // These two give a note for the log but no reply, unlike the ignored messages below, which give
  // no decision at all.
  for (uint8_t t : {kDHCPRelease, kDHCPDecline}) {
    auto d = defaults().decide(parsed(clientMessage({msgType(t)}, kClient)));
    ASSERT_TRUE(d.has_value()) << int(t);
    EXPECT_FALSE(d->reply.has_value());
    EXPECT_EQ(d->note, "client 02:ab:0c:00:11:fe sent release/decline");
  }

  // The numbers after the address are flags, op, hardware type and hardware address length; the
  // cases that use them change one at a time.
  struct Case {
    const char* name;
    std::vector<uint8_t> message;
  } ignored[] = {
      {"INFORM without ciaddr", clientMessage({msgType(kDHCPInform)})},
      {"a reply (op 2)", clientMessage({msgType(kDHCPDiscover)}, kZero, 0, 2)},
      {"not Ethernet", clientMessage({msgType(kDHCPDiscover)}, kZero, 0, 1, 6)},
      {"hlen 16", clientMessage({msgType(kDHCPDiscover)}, kZero, 0, 1, 1, 16)},
      {"no message type", clientMessage({})},
      {"two-byte message type", clientMessage({{53, {1, 1}}})},
      {"OFFER from a client", clientMessage({msgType(kDHCPOffer)})},
      {"unknown type", clientMessage({msgType(13)})},
  };
  for (const auto& c : ignored) EXPECT_FALSE(defaults().decide(parsed(c.message)).has_value()) << c.name;
}

TEST(Decide, EveryClientIsOfferedTheSameAddress) {
  auto first = clientMessage({msgType(kDHCPDiscover)});
  auto second = first;
  // Offset 33 is 28 + 5, the last byte of the hardware address, so only the client's identity
  // differs.
  second[33] = 0x42;
  auto a = defaults().decide(parsed(first));
  auto b = defaults().decide(parsed(second));
  ASSERT_TRUE(a && b && a->reply && b->reply);
  EXPECT_EQ(field(*a->reply, 16), kClient);
  EXPECT_EQ(field(*b->reply, 16), kClient);
  EXPECT_EQ(b->note, "OFFER 10.77.0.2 to 02:ab:0c:00:11:42");
}

TEST(Decide, ParametersComeFromTheConfiguration) {
  Config cfg;
  cfg.BoxIP = "192.168.50.1";
  cfg.ClientIP = "192.168.50.20";
  cfg.PrefixLen = 20;
  cfg.LeaseSeconds = 600;
  auto d = dhcpLogic::fromConfig(cfg).decide(parsed(clientMessage({msgType(kDHCPDiscover)})));
  ASSERT_TRUE(d && d->reply);
  EXPECT_EQ(field(*d->reply, 16), (IPv4{192, 168, 50, 20}));
  auto opts = optionsInOrder(*d->reply);
  ASSERT_EQ(opts.size(), 6u);
  EXPECT_EQ(opts[1].second, (std::vector<uint8_t>{192, 168, 50, 1}));
  EXPECT_EQ(opts[5].second, (std::vector<uint8_t>{255, 255, 240, 0}));
}

}  // namespace
}  // namespace ombrix::link
