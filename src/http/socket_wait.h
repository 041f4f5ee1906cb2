// Waiting on a server connection's socket, and the signs that its client has gone: the system's
// readiness reports as plain answers. Only src/http/*.cpp include this.
#pragma once

#include <boost/asio/detail/socket_types.hpp>

#include <cstddef>
#include <cstdint>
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

// One thread's wait for the clients of many connections to hang up, which another thread can
// interrupt. A connection's socket is added when it opens and removed before it closes, so starting
// and ending a request costs the wait nothing; each hang-up is reported once, by the id it was added
// with. Bytes arriving are no such sign.
class hangupWait {
 public:
  hangupWait();
  ~hangupWait();
  hangupWait(const hangupWait&) = delete;
  hangupWait& operator=(const hangupWait&) = delete;

  // Any thread. False when the system would not watch the socket: its client's hang-up goes unseen.
  bool add(socketHandle s, uint64_t id);
  void remove(socketHandle s, uint64_t id);
  // Blocks until a watched socket shows a sign of its client gone (their ids), or until interrupt()
  // (then none, or the ones seen by then).
  std::vector<uint64_t> wait();
  // Any thread: ends the current wait, or the next one at once.
  void interrupt();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

// Ends both directions of the connection at once; the socket stays open until it is closed.
void shutdownBoth(socketHandle s);

}  // namespace ombrix::http::detail
