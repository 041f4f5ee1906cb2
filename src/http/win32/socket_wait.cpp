#include "http/socket_wait.h"

#include <winsock2.h>

namespace ombrix::http::detail {

namespace {

// Readable with nothing to read is the end of the stream; bytes waiting are a next request or the
// body the handler is still reading. Never a blocking peek: the handler may take those bytes first,
// and a peek stuck on a socket keeps it open in the system after the connection closes it.
bool endOfStream(SOCKET fd) {
  u_long avail = 0;
  if (ioctlsocket(fd, FIONREAD, &avail) != 0) return true;
  if (avail > 0) return false;
  WSAPOLLFD again{};
  again.fd = fd;
  again.events = POLLRDNORM;
  if (WSAPoll(&again, 1, 0) <= 0) return false;  // the bytes were read meanwhile: still there
  if (again.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
  if (ioctlsocket(fd, FIONREAD, &avail) != 0) return true;
  return avail == 0;
}

}  // namespace

pollResult pollSocket(socketHandle s, bool forWrite, int millis) {
  WSAPOLLFD p{};
  p.fd = s;
  p.events = forWrite ? POLLWRNORM : POLLRDNORM;
  int n = WSAPoll(&p, 1, millis);
  if (n > 0) return pollResult::ready;
  return n == 0 ? pollResult::timedOut : pollResult::failed;
}

// A shut-down socket need not wake a waiting poll here.
bool shutdownWakesWaits() { return false; }

bool peerHungUp(socketHandle s) {
  WSAPOLLFD p{};
  p.fd = s;
  p.events = POLLRDNORM;
  if (WSAPoll(&p, 1, 0) <= 0) return false;
  return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 || endOfStream(s);
}

void shutdownBoth(socketHandle s) { ::shutdown(s, SD_BOTH); }

}  // namespace ombrix::http::detail
