#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/scoped.h"

// SIGPIPE is ignored for the whole process by the HTTP layer before it opens its first socket
// (http/socket_system.h): a write to a peer that has gone fails with "broken pipe" and never ends the agent.

namespace ombrix::platform {

namespace {
std::atomic<int> gWakeFd{-1};

void onSignal(int sig) {
  int fd = gWakeFd.load();
  if (fd >= 0) {
    char b = static_cast<char>(sig);
    int saved = errno;
    (void)!::write(fd, &b, 1);
    errno = saved;
  }
}
}  // namespace

struct signalWatch::native {
  scopedFd readEnd, writeEnd;
  struct sigaction oldInt {};
  struct sigaction oldTerm {};
  std::thread watcher;
  bool stopped = false;
};

signalWatch::signalWatch(const Context& parent) : ctx_(Context::background()), n_(std::make_unique<native>()) {
  auto [ctx, cancel] = withCancel(parent);
  ctx_ = ctx;
  cancel_ = cancel;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  n_->readEnd.reset(fds[0]);
  n_->writeEnd.reset(fds[1]);
  gWakeFd.store(n_->writeEnd.get());
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, &n_->oldInt);
  ::sigaction(SIGTERM, &sa, &n_->oldTerm);
  n_->watcher = std::thread([readFd = n_->readEnd.get(), cancel = cancel_] {
    for (;;) {
      char b = 0;
      ssize_t n = ::read(readFd, &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || b == 0) return;  // 0: stop() wakes us
      cancel();
    }
  });
}

void signalWatch::stop() {
  if (n_->stopped) return;
  n_->stopped = true;
  if (!n_->writeEnd) return;
  ::sigaction(SIGINT, &n_->oldInt, nullptr);
  ::sigaction(SIGTERM, &n_->oldTerm, nullptr);
  gWakeFd.store(-1);
  char zero = 0;
  (void)!::write(n_->writeEnd.get(), &zero, 1);
  if (n_->watcher.joinable()) n_->watcher.join();
  n_->readEnd.reset();
  n_->writeEnd.reset();
}

signalWatch::~signalWatch() { stop(); }

}  // namespace ombrix::platform
