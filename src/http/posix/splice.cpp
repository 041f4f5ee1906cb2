// Linux only: splice(2) between a socket and a pipe.
#include "http/splice.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace ombrix::http::detail {

namespace {

// Moves up to max bytes; one of the two descriptors must be a pipe. Zero bytes means the end of
// the input, and an interrupted call is repeated. On EAGAIN both wouldBlock and ec are set, so ec
// alone doesn't tell a failure from a wait.
spliceStep spliceOnce(int from, int to, size_t max) {
  for (;;) {
    ssize_t k = ::splice(from, nullptr, to, nullptr, max, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (k > 0) return {static_cast<size_t>(k), false, false, {}};
    if (k == 0) return {0, false, true, {}};
    if (errno == EINTR) continue;
    spliceStep s;
    s.wouldBlock = errno == EAGAIN;
    s.ec = boost::system::error_code(errno, boost::system::system_category());
    return s;
  }
}

}  // namespace

bool spliceAvailable() { return true; }

splicePipe openSplicePipe(size_t wanted) {
  splicePipe p;
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return p;
  p.read.reset(fds[0]);
  p.write.reset(fds[1]);
  (void)::fcntl(p.write.get(), F_SETPIPE_SZ, static_cast<int>(wanted));  // the default 64 KiB still works
  // The kernel may round the size up or refuse it, so the real capacity is read back. A size of 0
  // makes the proxy's spliceRelay unusable, and the body is copied instead.
  int size = ::fcntl(p.write.get(), F_GETPIPE_SZ);
  p.size = size > 0 ? static_cast<size_t>(size) : 0;
  return p;
}

spliceStep spliceSocketToPipe(socketHandle from, int pipeWrite, size_t max) { return spliceOnce(from, pipeWrite, max); }

spliceStep splicePipeToSocket(int pipeRead, socketHandle to, size_t max) { return spliceOnce(pipeRead, to, max); }

void setReceiveLowWater(socketHandle s, int bytes) {
  (void)::setsockopt(s, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes);
}

}  // namespace ombrix::http::detail
