// The DHCP socket's options failing one at a time: each failure is reported with its step and the
// socket is closed, so a listener that cannot be set up leaves nothing open.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/dhcp_socket.h"
#include "platform/win32/failable_calls.h"

namespace ombrix::link {
namespace {

// The option call to fail, counted over setsockopt and WSAIoctl together from 1.
int gFailCall = 0;
int gCalls = 0;
SOCKET gFailedOn = INVALID_SOCKET;

bool failsNow(SOCKET s) {
  if (++gCalls != gFailCall) return false;
  gFailedOn = s;
  WSASetLastError(WSAEINVAL);
  return true;
}

int WSAAPI failingSetsockopt(SOCKET s, int level, int name, const char* value, int size) {
  if (failsNow(s)) return SOCKET_ERROR;
  return ::setsockopt(s, level, name, value, size);
}

int WSAAPI failingIoctl(SOCKET s, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                        LPWSAOVERLAPPED overlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE done) {
  if (failsNow(s)) return SOCKET_ERROR;
  return ::WSAIoctl(s, code, in, inSize, out, outSize, returned, overlapped, done);
}

TEST(DhcpSocketFailures, EachFailedOptionIsReportedAndClosesTheSocket) {
  struct Case {
    int call;
    std::string step;
  };
  const Case cases[] = {
      {1, "setsockopt: "},                  // SO_BROADCAST
      {2, "setsockopt: "},                  // IP_PKTINFO
      {3, "WSAIoctl SIO_UDP_CONNRESET: "},  // no resets reported as read failures
      {4, "WSAIoctl WSARecvMsg: "},         // after the bind
  };
  auto calls = platform::systemWin32DhcpSocketCallOps();
  calls.setSocketOption = failingSetsockopt;
  calls.socketIoctl = failingIoctl;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step + std::to_string(c.call));
    gFailCall = c.call;
    gCalls = 0;
    gFailedOn = INVALID_SOCKET;
    auto conn = platform::openDHCPSocket({127, 0, 0, 1}, 1, calls);
    ASSERT_FALSE(conn);
    if (c.call == 4 && conn.error().text().starts_with("bind: ")) {
      std::printf("skipped the step after the bind: %s\n", conn.error().text().c_str());
      continue;
    }
    EXPECT_TRUE(conn.error().text().starts_with(c.step)) << conn.error().text();
    EXPECT_EQ(conn.error().code(), WSAEINVAL) << conn.error().text();
    ASSERT_NE(gFailedOn, INVALID_SOCKET);
    int type = 0, size = sizeof type;
    EXPECT_EQ(getsockopt(gFailedOn, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &size), SOCKET_ERROR)
        << "the socket is still open";
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  }

  // Without a failure every step passes (the bind may need privileges).
  auto conn = platform::openDHCPSocket({127, 0, 0, 1}, 1);
  if (!conn) {
    EXPECT_TRUE(conn.error().text().starts_with("bind: ")) << conn.error().text();
  }
}

}  // namespace
}  // namespace ombrix::link
