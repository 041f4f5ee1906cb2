#include "http/client_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace ombrix::http::detail {

using boost::system::error_code;
using tcp = boost::asio::ip::tcp;

const char* connectOp() { return "connect"; }

void tuneConnectedSocket(tcp::socket& sock, bool loopback) {
  // Linux: loopback has no bottleneck to find, and a pacing congestion control (BBR) only adds timers.
  if (loopback) {
    static constexpr char kReno[] = "reno";
    (void)::setsockopt(sock.native_handle(), IPPROTO_TCP, TCP_CONGESTION, kReno, sizeof kReno - 1);
  }
  error_code ignored;
  sock.non_blocking(true, ignored);  // writes go straight in; the reactor only waits
}

// The socket is non-blocking from its connect on.
directWrites::directWrites(tcp::socket& sock) : sock_(sock) {}
directWrites::~directWrites() = default;

bool replyWaits(tcp::socket& sock) {
  pollfd p{};
  p.fd = sock.native_handle();
  p.events = POLLIN;
  return ::poll(&p, 1, 0) > 0;
}

// Both waits go through the reactor; a cancel closes the socket there, which ends them.
roomWait waitForRoomOrReply(clientSocket& s, const std::function<bool()>&) {
  int pending = 2;
  bool writable = false, readable = false;
  error_code writeErr;
  s.sock.async_wait(tcp::socket::wait_write, [&](error_code e) {
    --pending;
    writeErr = e;
    writable = !e;
  });
  s.sock.async_wait(tcp::socket::wait_read, [&](error_code e) {
    --pending;
    readable = !e;
  });
  while (pending == 2) {
    if (s.ioc.stopped()) s.ioc.restart();
    s.ioc.run_one();
  }
  if (pending > 0) {
    error_code ignored;
    s.sock.cancel(ignored);
    while (pending > 0) {
      if (s.ioc.stopped()) s.ioc.restart();
      s.ioc.run_one();
    }
  }
  if (writable) return {roomOutcome::room, {}};
  if (readable) return {roomOutcome::reply, {}};
  return {roomOutcome::failed, writeErr};
}

}  // namespace ombrix::http::detail
