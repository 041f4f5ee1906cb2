// The Winsock socket and the adapter list through the real system calls (Wine runs them too).
// Binding port 67 may need privileges; without them the socket tests are skipped.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "platform/adapters.h"
#include "platform/dhcp_socket.h"

namespace ombrix::link {
namespace {

using namespace std::chrono_literals;

struct udpPeer {
  SOCKET s = INVALID_SOCKET;
  uint16_t port = 0;
  udpPeer() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    DWORD timeout = 5000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  }
  ~udpPeer() { closesocket(s); }
  void sendTo67(const std::vector<uint8_t>& data) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(67);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(sendto(s, reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()), 0,
                     reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<int>(data.size()));
  }
};

std::unique_ptr<platform::dhcpConn> openOnLoopback() {
  auto conn = platform::openDHCPSocket(IPv4{127, 0, 0, 1}, 0);
  if (!conn) {
    int code = conn.error().code();
    if (code == WSAEACCES || code == WSAEADDRINUSE) return nullptr;
    ADD_FAILURE() << conn.error().text();
    return nullptr;
  }
  return std::move(*conn);
}

TEST(AdaptersWindows, ListIncludesLoopbackWithItsAddress) {
  auto list = platform::listAdapters();
  ASSERT_TRUE(list.has_value()) << list.error().text();
  bool found = false;
  for (const auto& a : *list)
    for (const auto& ip : a.ipv4)
      if (ip.ip == IPv4{127, 0, 0, 1}) found = true;
  EXPECT_TRUE(found);
}

TEST(DHCPSocketWindows, ReadsWithArrivalIndexAndWrites) {
  auto conn = openOnLoopback();
  if (!conn) GTEST_SKIP() << "port 67 on loopback is not available to this user";
  udpPeer peer;
  peer.sendTo67({1, 2, 3, 4, 5});
  std::array<uint8_t, 1500> buf;
  auto got = conn->ReadFrom(buf);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->size, 5u);
  EXPECT_GT(got->ifIndex, 0) << "IP_PKTINFO reports the arrival interface";
  EXPECT_EQ(buf[4], 5);

  std::vector<uint8_t> reply = {9, 8, 7};
  ASSERT_TRUE(conn->WriteTo(reply, IPv4{127, 0, 0, 1}, peer.port).has_value());
  char in[16];
  EXPECT_EQ(recv(peer.s, in, sizeof in, 0), 3);
  EXPECT_EQ(in[0], 9);
  EXPECT_EQ(conn->ReadFrom(std::span<uint8_t>()).error().text(), "empty buffer");
}

// Winsock fails the read of an oversize datagram with WSAEMSGSIZE; that is a cut datagram, not a
// broken socket, and the next datagram reads whole.
TEST(DHCPSocketWindows, OversizeDatagramIsReportedTruncated) {
  auto conn = openOnLoopback();
  if (!conn) GTEST_SKIP() << "port 67 on loopback is not available to this user";
  udpPeer peer;
  peer.sendTo67(std::vector<uint8_t>(2000, 1));
  peer.sendTo67({4, 5, 6});
  std::array<uint8_t, 1500> buf;
  auto big = conn->ReadFrom(buf);
  ASSERT_TRUE(big.has_value()) << big.error().text();
  EXPECT_TRUE(big->truncated);
  auto small = conn->ReadFrom(buf);
  ASSERT_TRUE(small.has_value()) << small.error().text();
  EXPECT_FALSE(small->truncated);
  EXPECT_EQ(small->size, 3u);
  EXPECT_EQ(buf[0], 4);
}

// A reply to a Mac port that nobody listens at comes back as ICMP "port unreachable"; Windows would
// report it as WSAECONNRESET on the next read, which must instead return the next datagram. (Wine does
// not report such resets at all, so there this passes with or without the socket option.)
TEST(DHCPSocketWindows, AReplyToAClosedPortDoesNotFailTheNextRead) {
  auto conn = openOnLoopback();
  if (!conn) GTEST_SKIP() << "port 67 on loopback is not available to this user";
  uint16_t closedPort = 0;
  {
    udpPeer gone;
    closedPort = gone.port;
  }
  std::vector<uint8_t> reply = {1, 2, 3};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(conn->WriteTo(reply, IPv4{127, 0, 0, 1}, closedPort).has_value());
  Sleep(200);  // lets the ICMP replies arrive before the next datagram
  udpPeer peer;
  peer.sendTo67({7, 7});
  std::array<uint8_t, 1500> buf;
  auto got = conn->ReadFrom(buf);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->size, 2u);
  EXPECT_EQ(buf[0], 7);
}

TEST(DHCPSocketWindows, CloseEndsABlockedRead) {
  auto conn = openOnLoopback();
  if (!conn) GTEST_SKIP() << "port 67 on loopback is not available to this user";
  auto reader = std::async(std::launch::async, [&] {
    std::array<uint8_t, 1500> buf;
    return conn->ReadFrom(buf);
  });
  EXPECT_EQ(reader.wait_for(200ms), std::future_status::timeout) << "the read should block";
  conn->Close();
  ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(reader.get().has_value());
  conn->Close();
}

}  // namespace
}  // namespace ombrix::link
