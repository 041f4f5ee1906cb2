#include "http/worker_pool.h"

#include <algorithm>
#include <chrono>

#include "base/context.h"

namespace ombrix::http::detail {
namespace {

using namespace std::chrono_literals;

// A lane whose threads have all been busy this long gets another one.
constexpr auto kAllBusyBeforeNewThread = 5ms;
constexpr auto kWatchEvery = 10ms;
constexpr auto kWatchCalm = 50ms;  // while every lane has a free thread
// A thread added for busy times leaves after this long without work.
constexpr auto kExtraThreadIdle = 30s;

}  // namespace

int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

struct poolState {
  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;          // mu
  bool woken = false;             // mu
  std::atomic<bool> asleep{false};  // the watch thread waits for busy work to start
  std::atomic<int> running{0};      // busy work in all lanes
  std::atomic<size_t> threads{0};
  size_t maxThreads = 0;

  void wake() {
    std::lock_guard lock(mu);
    woken = true;
    cv.notify_one();
  }
};

namespace {

void runLane(std::shared_ptr<lane> l, bool extra) {
  auto& st = *l->pool;
  if (!extra) {
    l->ioc.run();
  } else {
    for (;;) {
      size_t n = l->ioc.run_one_for(kExtraThreadIdle);
      if (l->ioc.stopped() || n == 0) break;
      if (l->free.load() > 1) break;  // another thread of the lane is free: this one is not needed
    }
  }
  --l->free;
  --st.threads;
}

}  // namespace

bool workerPool::startThread(const std::shared_ptr<lane>& l, bool extra) {
  auto& st = *l->pool;
  ++st.threads;
  ++l->free;  // counted before it runs, so the watch does not add another meanwhile
  if (threads_.spawn([l, extra] { runLane(l, extra); })) return true;
  --l->free;
  --st.threads;
  return false;
}

workerPool::workerPool(size_t lanes, size_t maxThreads) : st_(std::make_shared<poolState>()) {
  lanes = std::max<size_t>(lanes, 1);
  st_->maxThreads = std::max(maxThreads, lanes);
  for (size_t i = 0; i < lanes; ++i) {
    auto l = std::make_shared<lane>();
    l->pool = st_;
    keepRunning_.push_back(asio::make_work_guard(l->ioc));
    lanes_.push_back(l);
  }
  for (const auto& l : lanes_) (void)startThread(l, false);
  (void)watcher_.spawn([this] { watch(); });
}

// A handler stuck past the shutdown keeps its lane thread; the pool's owner waits for it here.
workerPool::~workerPool() {
  stop();
  threads_.join();
}

std::shared_ptr<lane> workerPool::pick() { return lanes_[nextLane_++ % lanes_.size()]; }

void workerPool::stop() {
  {
    std::lock_guard lock(st_->mu);
    if (st_->stopping) return;
    st_->stopping = true;
  }
  st_->cv.notify_all();
  watcher_.join();
  keepRunning_.clear();  // each lane's threads leave once its last connection has ended
}

// Sleeps while no busy work runs; otherwise looks every few milliseconds for lanes whose threads
// are all stuck.
void workerPool::watch() {
  auto& st = *st_;
  std::unique_lock lock(st.mu);
  while (!st.stopping) {
    if (st.running.load() == 0) {
      st.asleep = true;
      // Busy work that starts after this check sees asleep and wakes us.
      if (st.running.load() == 0) st.cv.wait(lock, [&] { return st.woken || st.stopping; });
      st.woken = false;
      st.asleep = false;
      continue;
    }
    lock.unlock();
    int64_t now = steadyNanos();
    bool laneAllBusy = false;
    for (const auto& l : lanes_) {
      if (l->free.load() > 0) continue;
      laneAllBusy = true;
      int64_t since = l->allBusySince.load();
      if (now - since < std::chrono::nanoseconds(kAllBusyBeforeNewThread).count()) continue;
      if (st.threads.load() >= st.maxThreads) continue;
      (void)startThread(l, true);
    }
    lock.lock();
    st.cv.wait_for(lock, laneAllBusy ? kWatchEvery : kWatchCalm, [&] { return st.stopping; });
  }
}

workerPool::busy::busy(lane& l) : lane_(l) {
  if (l.free.fetch_sub(1) == 1) l.allBusySince = steadyNanos();
  auto& st = *l.pool;
  if (st.running.fetch_add(1) == 0 && st.asleep.load()) st.wake();
}

workerPool::busy::~busy() {
  lane_.pool->running.fetch_sub(1);
  lane_.free.fetch_add(1);
}

}  // namespace ombrix::http::detail
