// The Linux socket on loopback: the arrival index, a close from another thread, oversize datagrams.
// Binding port 67 needs privileges; without them the test is skipped.
#include <gtest/gtest.h>

#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "platform/dhcp_socket.h"

namespace ombrix::link {
namespace {

using namespace std::chrono_literals;

// Plays the remote end of the exchange. Binding to port 0 lets the kernel choose a free port, and
// getsockname reads it back into port, so a test can address its reply there.
struct udpPeer {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  uint16_t port = 0;
  udpPeer() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    // Bounds recv to five seconds, so a reply that never arrives makes it return -1 instead of
    // hanging the test.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~udpPeer() { ::close(fd); }
  void sendTo67(const std::vector<uint8_t>& data) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(67);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(data.size()));
  }
};

// Returns null in two cases: port 67 cannot be had here, which records nothing, or any other
// error, which is first recorded as a test failure. Callers must check for null before use. index
// is filled before the open because the open takes it as an argument.
std::unique_ptr<platform::dhcpConn> openOnLoopback(uint32_t& index) {
  index = ::if_nametoindex("lo");
  auto conn = platform::openDHCPSocket(IPv4{127, 0, 0, 1}, index);
  if (!conn) {
    int code = conn.error().code();
    if (code == EACCES || code == EPERM || code == EADDRINUSE) return nullptr;
    ADD_FAILURE() << conn.error().text();
    return nullptr;
  }
  return std::move(*conn);
}

TEST(DHCPSocketLinux, ReadsWithArrivalIndexAndWrites) {
  uint32_t index = 0;
  auto conn = openOnLoopback(index);
  if (!conn) GTEST_SKIP() << "port 67 on loopback is not available to this user";
  udpPeer peer;
  peer.sendTo67({1, 2, 3, 4, 5});
  std::array<uint8_t, 1500> buf;
  auto got = conn->ReadFrom(buf);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->size, 5u);
  EXPECT_EQ(got->ifIndex, static_cast<int64_t>(index));
  EXPECT_EQ(buf[4], 5);

  std::vector<uint8_t> reply = {9, 8, 7};
  ASSERT_TRUE(conn->WriteTo(reply, IPv4{127, 0, 0, 1}, peer.port).has_value());
  uint8_t in[16];
  EXPECT_EQ(::recv(peer.fd, in, sizeof in, 0), 3);
  EXPECT_EQ(in[0], 9);

  // The queue is empty by now, so an ordinary read would block; the error for an empty buffer has
  // to come without waiting for a datagram.
  EXPECT_EQ(conn->ReadFrom(std::span<uint8_t>()).error().text(), "empty buffer");
}

// An oversize datagram is reported as cut, not as a failure, and the next datagram reads whole.
TEST(DHCPSocketLinux, OversizeDatagramIsReportedTruncated) {
  uint32_t index = 0;
  auto conn = openOnLoopback(index);
  if (!conn) GTEST_SKIP() << "port 67 on loopback is not available to this user";
  udpPeer peer;
  // Both datagrams are queued before the first read. If the 500 bytes that do not fit in buf were
  // kept, the second read would return them instead of the next datagram.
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

TEST(DHCPSocketLinux, CloseEndsABlockedRead) {
  uint32_t index = 0;
  auto conn = openOnLoopback(index);
  if (!conn) GTEST_SKIP() << "port 67 on loopback is not available to this user";
  // The lambda uses conn by reference on another thread. reader is declared after conn, so it is
  // destroyed first, and a future from std::async waits there for its thread.
  auto reader = std::async(std::launch::async, [&] {
    std::array<uint8_t, 1500> buf;
    return conn->ReadFrom(buf);
  });
  EXPECT_EQ(reader.wait_for(200ms), std::future_status::timeout) << "the read should block";
  conn->Close();
  ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(reader.get().has_value());
  conn->Close();  // twice is fine
  // A read that starts after the close must fail as well, not only one that was already waiting.
  std::array<uint8_t, 16> buf;
  EXPECT_FALSE(conn->ReadFrom(buf).has_value());
}

}  // namespace
}  // namespace ombrix::link
