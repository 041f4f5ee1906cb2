#include "http/client_socket.h"

#include <boost/asio/error.hpp>

#include <winsock2.h>

namespace ombrix::http::detail {

using boost::system::error_code;
using tcp = boost::asio::ip::tcp;

constexpr int kWaitSliceMillis = 100;

const char* connectOp() { return "connectex"; }

// Reads go through the completion port, which a blocking socket suits.
void tuneConnectedSocket(tcp::socket&, bool) {}

// Non-blocking for the writes of one send: they take only what fits, so a server that answers and
// stops reading cannot hold the sender. Back to blocking after it.
directWrites::directWrites(tcp::socket& sock) : sock_(sock) { sock_.non_blocking(true, ec); }
directWrites::~directWrites() {
  error_code ignored;
  if (sock_.is_open()) sock_.non_blocking(false, ignored);
}

bool replyWaits(tcp::socket& sock) {
  WSAPOLLFD p{};
  p.fd = sock.native_handle();
  p.events = POLLRDNORM;
  if (WSAPoll(&p, 1, 0) <= 0 || (p.revents & (POLLRDNORM | POLLHUP | POLLERR)) == 0) return false;
  // Readable with nothing to read can be a stale report: only bytes or the end count.
  u_long avail = 0;
  if (ioctlsocket(p.fd, FIONREAD, &avail) == 0 && avail > 0) return true;
  return (p.revents & (POLLHUP | POLLERR)) != 0;
}

// The wait goes in short slices: a cancel is seen within one, as the reactor that would close the
// socket does not run meanwhile.
roomWait waitForRoomOrReply(clientSocket& s, const std::function<bool()>& cancelled) {
  bool watchReply = true;
  for (;;) {
    if (cancelled()) return {roomOutcome::cancelled, {}};
    WSAPOLLFD p{};
    p.fd = s.sock.native_handle();
    p.events = static_cast<SHORT>(watchReply ? (POLLWRNORM | POLLRDNORM) : POLLWRNORM);
    int n = WSAPoll(&p, 1, kWaitSliceMillis);
    if (n < 0) return {roomOutcome::failed, error_code(WSAGetLastError(), boost::asio::error::get_system_category())};
    if (n == 0) {
      watchReply = true;
      continue;
    }
    if (replyWaits(s.sock)) return {roomOutcome::reply, {}};
    if (p.revents & POLLWRNORM) return {roomOutcome::room, {}};
    if (p.revents & POLLNVAL) return {roomOutcome::failed, boost::asio::error::bad_descriptor};
    // Readable with nothing to read (a stale report): wait for room alone for one round.
    watchReply = !watchReply;
  }
}

}  // namespace ombrix::http::detail
