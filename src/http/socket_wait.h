// Waiting on a server connection's socket, and the signs that its client has gone: the system's
// readiness reports as plain answers. Only src/http/*.cpp include this.
#pragma once

#include <boost/asio/detail/socket_types.hpp>

#include <cstddef>
#include <memory>
#include <vector>

namespace ombrix::http::detail {

using socketHandle = boost::asio::detail::socket_type;  // SOCKET on Windows, a descriptor elsewhere

enum class pollResult { ready, timedOut, interrupted, failed };

// Waits at most millis (< 0: no limit) until the socket can be read (or written, forWrite).
pollResult pollSocket(socketHandle s, bool forWrite, int millis);

// True where shutting a socket down wakes a thread waiting on it; elsewhere a waiting thread has to
// look for the cut now and then.
bool shutdownWakesWaits();

// Without waiting: true when the client has hung up. Bytes waiting (a body, a next request) are no
// sign of that.
bool peerHungUp(socketHandle s);

// One thread's wait for the clients of many sockets to hang up, which another thread can interrupt.
class hangupWait {
 public:
  hangupWait();
  ~hangupWait();
  hangupWait(const hangupWait&) = delete;
  hangupWait& operator=(const hangupWait&) = delete;

  // Blocks until a socket of fds shows a sign of its client gone (the indexes of those), until
  // interrupt() or until millis have passed (< 0: no limit); then none, or the ones seen by then.
  // Bytes arriving are no such sign.
  std::vector<size_t> wait(const std::vector<socketHandle>& fds, int millis);
  // Any thread: ends the current wait, or the next one at once.
  void interrupt();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

// Ends both directions of the connection at once; the socket stays open until it is closed.
void shutdownBoth(socketHandle s);

}  // namespace ombrix::http::detail
