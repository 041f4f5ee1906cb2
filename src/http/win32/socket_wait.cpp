#include "http/socket_wait.h"

#include <winsock2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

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

// WSAPoll has no event for a hang-up alone: a socket with a body waiting stays readable, so the wait
// goes in slices that look at the readable ones for the end of their stream.
struct hangupWait::impl {
  std::mutex mu;
  std::condition_variable cv;
  bool interrupted = false;  // mu
};

namespace {
constexpr int kHangupSliceMillis = 10;
}

hangupWait::hangupWait() : impl_(std::make_unique<impl>()) {}
hangupWait::~hangupWait() = default;

std::vector<size_t> hangupWait::wait(const std::vector<socketHandle>& fds, int millis) {
  std::vector<size_t> gone;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  for (;;) {
    {
      std::unique_lock lock(impl_->mu);
      if (fds.empty() && millis < 0) impl_->cv.wait(lock, [&] { return impl_->interrupted; });
      else if (fds.empty()) impl_->cv.wait_until(lock, until, [&] { return impl_->interrupted; });
      bool timeUp = millis >= 0 && std::chrono::steady_clock::now() >= until;
      if (impl_->interrupted || timeUp) {
        impl_->interrupted = false;
        return gone;
      }
    }
    std::vector<WSAPOLLFD> p(fds.size());
    for (size_t i = 0; i < fds.size(); ++i) {
      p[i].fd = fds[i];
      p[i].events = POLLRDNORM;
    }
    int n = WSAPoll(p.data(), static_cast<ULONG>(p.size()), kHangupSliceMillis);
    if (n < 0) {
      std::unique_lock lock(impl_->mu);  // a socket closed meanwhile: wait for the set to change
      impl_->cv.wait_for(lock, std::chrono::milliseconds(kHangupSliceMillis), [&] { return impl_->interrupted; });
      continue;
    }
    for (size_t i = 0; i < fds.size(); ++i)
      if (p[i].revents != 0 && peerHungUp(fds[i])) gone.push_back(i);
    if (!gone.empty()) return gone;
    if (n > 0) {  // bytes waiting, not a hang-up: they stay readable, so the next look waits a slice
      std::unique_lock lock(impl_->mu);
      impl_->cv.wait_for(lock, std::chrono::milliseconds(kHangupSliceMillis), [&] { return impl_->interrupted; });
    }
  }
}

void hangupWait::interrupt() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->interrupted = true;
  }
  impl_->cv.notify_all();
}

void shutdownBoth(socketHandle s) { ::shutdown(s, SD_BOTH); }

}  // namespace ombrix::http::detail
