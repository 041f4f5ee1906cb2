#include "http/socket_wait.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace ombrix::http::detail {

pollResult pollSocket(socketHandle s, bool forWrite, int millis) {
  pollfd p{};
  p.fd = s;
  p.events = forWrite ? POLLOUT : POLLIN;
  int n = ::poll(&p, 1, millis);
  if (n > 0) return pollResult::ready;
  if (n == 0) return pollResult::timedOut;
  return errno == EINTR ? pollResult::interrupted : pollResult::failed;
}

bool shutdownWakesWaits() { return true; }

bool peerHungUp(socketHandle s) {
  pollfd p{};
  p.fd = s;
  p.events = POLLRDHUP;  // only a hang-up: bytes of a next request are no reason to stop
  return ::poll(&p, 1, 0) > 0;
}

void shutdownBoth(socketHandle s) { ::shutdown(s, SHUT_RDWR); }

}  // namespace ombrix::http::detail
