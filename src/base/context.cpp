/*
 * Carries cancellation down a tree of contexts and fires their deadlines. Copies of a context
 * share one state, whose mutex guards its flag, reason, deadline and callbacks; cancelling sets
 * the flag, wakes sleepers, then runs the callbacks one by one with the mutex free. A derived
 * context hangs on its parent as such a callback, so cancelling a child leaves the parent alone.
 * Deadlines wait in a queue sorted by time, and a single timer thread cancels each context that is
 * due.
 */
#include "base/context.h"

#include "base/task_group.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace ombrix {
namespace detail {

struct ContextState : std::enable_shared_from_this<ContextState> {
  std::mutex mu;
  std::condition_variable cv;  // signals both cancellation and the end of each callback
  bool done = false;
  std::string reason;
  std::optional<SteadyClock::time_point> deadline;
  uint64_t nextId = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t running = 0;  // the callback being run by the cancelling thread
  std::thread::id runner;
  CancelRegistration parentLink;  // removes us from the parent when we go away

  // Callbacks stay in the map until their turn, so a registration dropped meanwhile never runs.
  void cancel(const char* why) {
    std::unique_lock lock(mu);
    // The first cancellation wins: a deadline that passes after a manual cancel leaves the reason
    // as it is.
    if (done) return;
    done = true;
    reason = why;
    runner = std::this_thread::get_id();
    cv.notify_all();
    // The map is read afresh each turn, because a callback runs with the lock free and may drop
    // other registrations. The lowest id, the earliest registered, goes first.
    while (!callbacks.empty()) {
      auto it = callbacks.begin();
      running = it->first;
      std::function<void()> fn = std::move(it->second);
      callbacks.erase(it);
      lock.unlock();
      fn();
      // Destroys the captures before running is cleared, so a reset() waiting on another thread
      // returns only once they are gone too.
      fn = nullptr;
      lock.lock();
      running = 0;
      cv.notify_all();
    }
  }
};

}  // namespace detail

namespace {

// One thread fires every deadline, so a context with a deadline costs no thread of its own. The
// thread belongs to the process's task group and ends with it.
class DeadlineTimer {
 public:
  static DeadlineTimer& instance() {
    static DeadlineTimer* timer = new DeadlineTimer();  // lives until process exit
    return *timer;
  }
  void add(SteadyClock::time_point at, std::weak_ptr<detail::ContextState> s) {
    std::lock_guard lock(mu_);
    entries_.emplace(at, std::move(s));
    if (!started_) started_ = processTasks().spawn([this](const Context& ctx) { loop(ctx); });
    // The new entry may be the earliest, so the thread has to work out its wait again.
    cv_.notify_one();
  }

 private:
  void loop(const Context& ctx) {
    auto stop = stopOnCancel(ctx, mu_, cv_, stopping_);
    std::unique_lock lock(mu_);  // released before stop goes
    while (!stopping_) {
      if (entries_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto it = entries_.begin();
      if (SteadyClock::now() < it->first) {
        cv_.wait_until(lock, it->first);
        continue;
      }
      auto state = it->second.lock();
      entries_.erase(it);
      // Cancelling runs callbacks on this thread, and one that sets a new deadline comes back
      // through add(), which locks mu_. A slow callback delays the deadlines behind it.
      lock.unlock();
      if (state) state->cancel(kDeadlineExceeded);
      lock.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<SteadyClock::time_point, std::weak_ptr<detail::ContextState>> entries_;
  bool started_ = false;
  bool stopping_ = false;
};

}  // namespace

struct ContextFactory {
  static Context make(std::shared_ptr<detail::ContextState> s) { return Context(std::move(s)); }
};

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& o) noexcept {
  if (this != &o) {
    reset();
    state_ = std::move(o.state_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

// Like std::stop_callback: once this returns the callback is not running and never will, unless it is
// this very thread that runs it.
void CancelRegistration::reset() {
  if (id_ == 0) return;
  if (auto s = state_.lock()) {
    // Keeps the removed callback until the mutex is free, since destroying its captures may reset
    // another registration on the same context.
    std::function<void()> drop;
    std::unique_lock lock(s->mu);
    auto it = s->callbacks.find(id_);
    if (it != s->callbacks.end()) {
      drop = std::move(it->second);
      s->callbacks.erase(it);
    } else if (s->runner != std::this_thread::get_id()) {
      // No longer in the map, the callback is either running or finished. The cancelling thread
      // skips this wait, or it would wait for itself.
      s->cv.wait(lock, [&] { return s->running != id_; });
    }
    lock.unlock();
  }
  id_ = 0;
  state_.reset();
}

Context Context::background() {
  static std::shared_ptr<detail::ContextState> root = std::make_shared<detail::ContextState>();
  return Context(root);
}

bool Context::cancelled() const {
  std::lock_guard lock(state_->mu);
  return state_->done;
}

Error Context::err() const {
  std::lock_guard lock(state_->mu);
  if (!state_->done) return Error();
  return Error(state_->reason, 0, state_->reason == kDeadlineExceeded ? errorKind::timedOut : errorKind::cancelled);
}

std::optional<SteadyClock::time_point> Context::deadline() const {
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

bool Context::sleepFor(SteadyClock::duration d) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, d, [&] { return state_->done; });
}

void Context::wait() const {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->done; });
}

CancelRegistration Context::onCancel(std::function<void()> fn) const {
  {
    std::lock_guard lock(state_->mu);
    // cancel() sets done under this same mutex, so fn is either in the map before the callbacks
    // are drained or run below, never missed.
    if (!state_->done) {
      uint64_t id = state_->nextId++;
      state_->callbacks.emplace(id, std::move(fn));
      return CancelRegistration(state_, id);
    }
  }
  fn();
  return {};
}

void CancelFunc::operator()() const {
  if (state_) state_->cancel(kContextCanceled);
}

std::pair<Context, CancelFunc> withCancel(const Context& parent) {
  auto child = std::make_shared<detail::ContextState>();
  {
    std::lock_guard lock(parent.state()->mu);
    child->deadline = parent.state()->deadline;
  }
  // Being weak, the parent's callback does not keep the child alive; when the child's state goes,
  // parentLink removes the callback.
  std::weak_ptr<detail::ContextState> weak = child;
  child->parentLink = parent.onCancel([weak, parentState = std::weak_ptr(parent.state())] {
    if (auto c = weak.lock()) {
      std::string why = kContextCanceled;
      if (auto p = parentState.lock()) {
        std::lock_guard lock(p->mu);
        why = p->reason;
      }
      // A parent's timeout stays a timeout in the child, so err() reports timedOut there as well.
      c->cancel(why == kDeadlineExceeded ? kDeadlineExceeded : kContextCanceled);
    }
  });
  return {ContextFactory::make(child), CancelFunc(child)};
}

std::pair<Context, CancelFunc> withDeadline(const Context& parent, SteadyClock::time_point deadline) {
  auto [ctx, cancel] = withCancel(parent);
  auto& s = ctx.state();
  bool expired = false;
  {
    std::lock_guard lock(s->mu);
    // A child can only tighten the deadline: with 5 s left on the parent, asking for 10 s keeps
    // the 5 s.
    if (!s->deadline || deadline < *s->deadline) s->deadline = deadline;
    expired = SteadyClock::now() >= *s->deadline;
  }
  if (expired) {
    s->cancel(kDeadlineExceeded);
  } else {
    DeadlineTimer::instance().add(*ctx.deadline(), s);
  }
  return {ctx, cancel};
}

std::pair<Context, CancelFunc> withTimeout(const Context& parent, SteadyClock::duration timeout) {
  return withDeadline(parent, SteadyClock::now() + timeout);
}

}  // namespace ombrix
