#include "http/socket_wait.h"

#include <winsock2.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/scoped.h"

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

namespace {
constexpr int kHangupSliceMillis = 10;
}

// WSAPoll has no event for a hang-up alone, and its readiness stays: the wait polls the watched sockets
// that have not hung up yet, and one with bytes waiting (a body not read yet, a next request) is looked
// at again after a slice. Otherwise it blocks until a socket shows something or the wake socket, a
// loopback datagram socket connected to itself that sits first in every poll, gets a datagram: from
// interrupt(), or from a change of the watched set.
struct hangupWait::impl {
  std::mutex mu;
  bool interrupted = false;              // mu
  std::map<uint64_t, SOCKET> watched;    // mu; those not reported yet
  platform::scopedSocket wake;

  impl() {
    platform::scopedSocket s(
        WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
    if (!s) return;
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof self;
    u_long nonBlocking = 1;
    auto fd = static_cast<SOCKET>(s.get());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        ioctlsocket(fd, FIONBIO, &nonBlocking) != 0)
      return;
    wake = std::move(s);
  }

  void signal() {
    if (!wake) return;
    char byte = 0;
    (void)::send(static_cast<SOCKET>(wake.get()), &byte, 1, 0);
  }

  void drainWake() {
    char buf[64];
    while (::recv(static_cast<SOCKET>(wake.get()), buf, sizeof buf, 0) > 0) {
    }
  }

  // Waits at most millis (< 0: no limit) for a signal; true when one came. Without a wake socket the
  // wait is a slice, after which the caller looks again.
  bool waitForSignal(int millis) {
    if (!wake) {
      Sleep(kHangupSliceMillis);
      return false;
    }
    WSAPOLLFD p{};
    p.fd = static_cast<SOCKET>(wake.get());
    p.events = POLLRDNORM;
    if (WSAPoll(&p, 1, millis) <= 0) return false;
    drainWake();
    return true;
  }
};

hangupWait::hangupWait() : impl_(std::make_unique<impl>()) {}
hangupWait::~hangupWait() = default;

bool hangupWait::add(socketHandle s, uint64_t id) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->watched[id] = s;
  }
  impl_->signal();
  return true;
}

void hangupWait::remove(socketHandle, uint64_t id) {
  bool was;
  {
    std::lock_guard lock(impl_->mu);
    was = impl_->watched.erase(id) > 0;
  }
  if (was) impl_->signal();
}

std::vector<uint64_t> hangupWait::wait() {
  auto& me = *impl_;
  std::vector<uint64_t> gone;
  bool bytesWaiting = false;  // a socket stayed readable without a hang-up
  for (;;) {
    std::vector<std::pair<uint64_t, SOCKET>> sockets;
    {
      std::lock_guard lock(me.mu);
      if (std::exchange(me.interrupted, false)) return gone;
      sockets.assign(me.watched.begin(), me.watched.end());
    }
    if (sockets.empty()) {
      (void)me.waitForSignal(-1);
      continue;
    }
    // A socket with bytes waiting would answer again at once: it is looked at after a slice.
    if (bytesWaiting && me.waitForSignal(kHangupSliceMillis)) continue;
    const size_t first = me.wake ? 1 : 0;  // the wake socket's place
    std::vector<WSAPOLLFD> p(first + sockets.size());
    if (me.wake) {
      p[0].fd = static_cast<SOCKET>(me.wake.get());
      p[0].events = POLLRDNORM;
    }
    for (size_t i = 0; i < sockets.size(); ++i) {
      p[first + i].fd = sockets[i].second;
      p[first + i].events = POLLRDNORM;
    }
    int timeout = bytesWaiting ? 0 : me.wake ? -1 : kHangupSliceMillis;
    int n = WSAPoll(p.data(), static_cast<ULONG>(p.size()), timeout);
    bytesWaiting = false;
    if (n < 0) {  // a socket closed meanwhile: wait for the set to change
      (void)me.waitForSignal(kHangupSliceMillis);
      continue;
    }
    if (me.wake && p[0].revents != 0) me.drainWake();
    for (size_t i = 0; i < sockets.size(); ++i) {
      if (p[first + i].revents == 0) continue;
      if (!peerHungUp(sockets[i].second)) {
        bytesWaiting = true;
        continue;
      }
      std::lock_guard lock(me.mu);
      auto it = me.watched.find(sockets[i].first);
      if (it == me.watched.end()) continue;  // removed meanwhile: the socket may be another's by now
      me.watched.erase(it);                   // reported once
      gone.push_back(sockets[i].first);
    }
    if (!gone.empty()) return gone;
  }
}

void hangupWait::interrupt() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->interrupted = true;
  }
  impl_->signal();
}

void shutdownBoth(socketHandle s) { ::shutdown(s, SD_BOTH); }

}  // namespace ombrix::http::detail
