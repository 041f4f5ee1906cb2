#include "http/socket_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/scoped.h"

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

// A hang-up alone wakes the wait: POLLRDHUP, with POLLHUP and POLLERR, which poll always reports.
struct hangupWait::impl {
  platform::scopedFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

hangupWait::hangupWait() : impl_(std::make_unique<impl>()) {}
hangupWait::~hangupWait() = default;

std::vector<size_t> hangupWait::wait(const std::vector<socketHandle>& fds, int millis) {
  std::vector<pollfd> p(fds.size() + 1);
  for (size_t i = 0; i < fds.size(); ++i) p[i] = {fds[i], POLLRDHUP, 0};
  p[fds.size()] = {impl_->wake.get(), POLLIN, 0};
  std::vector<size_t> gone;
  if (::poll(p.data(), p.size(), millis) <= 0) return gone;  // the time is up, or a signal: the caller looks again
  for (size_t i = 0; i < fds.size(); ++i)
    if (p[i].revents != 0) gone.push_back(i);
  if (p[fds.size()].revents != 0) {
    uint64_t n = 0;
    (void)!::read(impl_->wake.get(), &n, sizeof n);
  }
  return gone;
}

void hangupWait::interrupt() {
  uint64_t one = 1;
  (void)!::write(impl_->wake.get(), &one, sizeof one);
}

void shutdownBoth(socketHandle s) { ::shutdown(s, SHUT_RDWR); }

}  // namespace ombrix::http::detail
