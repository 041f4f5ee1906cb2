// The Windows socket waits against real loopback sockets: which states of a client's socket are a
// hang-up, and a watched set whose socket was closed meanwhile.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "http/socket_wait.h"

namespace ombrix::http::detail {
namespace {

using namespace std::chrono_literals;

// A connected pair on loopback: the client's end and the server's accepted end.
struct socketPair {
  SOCKET client = INVALID_SOCKET;
  SOCKET server = INVALID_SOCKET;
  socketPair() {
    SOCKET l = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(l, 1) == 0 &&
        getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      if (connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) server = accept(l, nullptr, nullptr);
    }
    closesocket(l);
  }
  ~socketPair() {
    if (client != INVALID_SOCKET) closesocket(client);
    if (server != INVALID_SOCKET) closesocket(server);
  }
  socketPair(const socketPair&) = delete;
  socketPair& operator=(const socketPair&) = delete;
};

// Bounded: until the server's end shows what the client did.
bool readable(SOCKET s) {
  WSAPOLLFD p{};
  p.fd = s;
  p.events = POLLRDNORM;
  return WSAPoll(&p, 1, 5000) > 0;
}

struct winsock {
  winsock() {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  }
  ~winsock() { WSACleanup(); }
};

TEST(SocketWaitWindows, OnlyTheEndOfTheClientsStreamIsAHangUp) {
  winsock ws;
  enum class client { idle, sentBytes, halfClosed, halfClosedAfterBytes, closed };
  struct Case {
    const char* name;
    client does;
    bool hungUp;
  };
  const Case cases[] = {
      {"idle", client::idle, false},
      {"bytes waiting", client::sentBytes, false},
      {"half-closed", client::halfClosed, true},
      // The body the handler is still reading comes first: the end is seen once it has been read.
      {"half-closed behind a body", client::halfClosedAfterBytes, false},
      {"closed", client::closed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    socketPair p;
    ASSERT_NE(p.server, INVALID_SOCKET) << WSAGetLastError();
    if (c.does == client::sentBytes || c.does == client::halfClosedAfterBytes) {
      ASSERT_EQ(send(p.client, "body", 4, 0), 4);
    }
    if (c.does == client::halfClosed || c.does == client::halfClosedAfterBytes) shutdown(p.client, SD_SEND);
    if (c.does == client::closed) {
      closesocket(p.client);
      p.client = INVALID_SOCKET;
    }
    if (c.does != client::idle) {
      ASSERT_TRUE(readable(p.server));
    }
    EXPECT_EQ(peerHungUp(p.server), c.hungUp);
    if (c.does == client::halfClosedAfterBytes) {
      char buf[8];
      ASSERT_EQ(recv(p.server, buf, sizeof buf, 0), 4);
      EXPECT_TRUE(peerHungUp(p.server)) << "the end after the body";
    }
  }
}

// A socket closed while it is watched is no sign of its client gone: the wait goes on until the set
// changes (an interrupt).
TEST(SocketWaitWindows, AClosedSocketInTheWatchedSetWaitsForTheSetToChange) {
  winsock ws;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(s, INVALID_SOCKET);
  closesocket(s);
  hangupWait w;
  ASSERT_TRUE(w.add(static_cast<socketHandle>(s), 7));
  std::vector<uint64_t> gone{99};
  std::thread waiter([&] { gone = w.wait(); });
  std::this_thread::sleep_for(100ms);  // the wait has looked at the closed socket a few times
  w.interrupt();
  waiter.join();
  EXPECT_TRUE(gone.empty());
}

}  // namespace
}  // namespace ombrix::http::detail
