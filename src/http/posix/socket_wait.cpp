#include "http/socket_wait.h"

#include <poll.h>
#include <sys/epoll.h>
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

// An epoll set of the connections' sockets, edge-triggered on a hang-up alone: POLLRDHUP, with
// POLLHUP and POLLERR, which epoll always reports. An event comes once per hang-up, and a socket
// that hung up before it was added is reported at the next wait. The wake eventfd sits in the set too.
namespace {
constexpr uint64_t kWakeId = ~uint64_t{0};
}

struct hangupWait::impl {
  platform::scopedFd set{::epoll_create1(EPOLL_CLOEXEC)};
  platform::scopedFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

  impl() {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeId;
    if (set && wake) (void)::epoll_ctl(set.get(), EPOLL_CTL_ADD, wake.get(), &ev);
  }
};

hangupWait::hangupWait() : impl_(std::make_unique<impl>()) {}
hangupWait::~hangupWait() = default;

bool hangupWait::add(socketHandle s, uint64_t id) {
  epoll_event ev{};
  ev.events = EPOLLRDHUP | EPOLLET;
  ev.data.u64 = id;
  return impl_->set && ::epoll_ctl(impl_->set.get(), EPOLL_CTL_ADD, s, &ev) == 0;
}

void hangupWait::remove(socketHandle s, uint64_t) {
  if (impl_->set) (void)::epoll_ctl(impl_->set.get(), EPOLL_CTL_DEL, s, nullptr);
}

std::vector<uint64_t> hangupWait::wait() {
  std::vector<uint64_t> gone;
  epoll_event events[64];
  int n = impl_->set ? ::epoll_wait(impl_->set.get(), events, 64, -1) : -1;
  if (n < 0) {  // a signal, or no epoll set: the caller looks again after a pause
    if (errno != EINTR) {
      pollfd p{impl_->wake.get(), POLLIN, 0};
      (void)::poll(&p, 1, 100);
    }
    return gone;
  }
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 != kWakeId) {
      gone.push_back(events[i].data.u64);
      continue;
    }
    uint64_t count = 0;
    (void)!::read(impl_->wake.get(), &count, sizeof count);
  }
  return gone;
}

void hangupWait::interrupt() {
  uint64_t one = 1;
  (void)!::write(impl_->wake.get(), &one, sizeof one);
}

void shutdownBoth(socketHandle s) { ::shutdown(s, SHUT_RDWR); }

}  // namespace ombrix::http::detail
