// The cancellation tree: every long-running operation takes a Context; cancelling a context
// cancels all contexts derived from it and runs the callbacks registered on it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"

namespace ombrix {

using SteadyClock = std::chrono::steady_clock;

namespace detail {
struct ContextState;
}

// Unregisters an onCancel callback when destroyed (unless it has already run).
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(std::weak_ptr<detail::ContextState> state, uint64_t id) : state_(std::move(state)), id_(id) {}
  CancelRegistration(CancelRegistration&& o) noexcept : state_(std::move(o.state_)), id_(std::exchange(o.id_, 0)) {}
  CancelRegistration& operator=(CancelRegistration&& o) noexcept;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration() { reset(); }
  void reset();

 private:
  std::weak_ptr<detail::ContextState> state_;
  uint64_t id_ = 0;
};

class Context {
 public:
  // The root: never cancelled, no deadline.
  static Context background();

  bool cancelled() const;
  // "context canceled" (kind cancelled) or "context deadline exceeded" (kind timedOut) once
  // cancelled; empty text before.
  Error err() const;
  std::optional<SteadyClock::time_point> deadline() const;

  // Sleeps for d or until cancelled; true when the context was cancelled.
  bool sleepFor(SteadyClock::duration d) const;
  // Blocks until cancelled.
  void wait() const;

  // Runs fn once when the context is cancelled (at once, on this thread, when it already is).
  // fn runs on the cancelling thread and must not block for long. Dropping the registration removes a
  // callback that has not run yet and waits for one running on another thread, so what fn uses may be
  // destroyed right after; fn must therefore not wait for the thread that drops its registration.
  [[nodiscard]] CancelRegistration onCancel(std::function<void()> fn) const;

  const std::shared_ptr<detail::ContextState>& state() const { return state_; }

 private:
  explicit Context(std::shared_ptr<detail::ContextState> s) : state_(std::move(s)) {}
  friend struct ContextFactory;
  std::shared_ptr<detail::ContextState> state_;
};

// Cancels the context it came with. Copyable; calling it again does nothing.
class CancelFunc {
 public:
  CancelFunc() = default;
  explicit CancelFunc(std::shared_ptr<detail::ContextState> s) : state_(std::move(s)) {}
  void operator()() const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  std::shared_ptr<detail::ContextState> state_;
};

// Cancels on scope exit: `auto [ctx, cancel] = withTimeout(...); ScopedCancel guard(cancel);`
class ScopedCancel {
 public:
  explicit ScopedCancel(CancelFunc c) : cancel_(std::move(c)) {}
  ~ScopedCancel() { cancel_(); }
  ScopedCancel(const ScopedCancel&) = delete;
  ScopedCancel& operator=(const ScopedCancel&) = delete;

 private:
  CancelFunc cancel_;
};

std::pair<Context, CancelFunc> withCancel(const Context& parent);
std::pair<Context, CancelFunc> withDeadline(const Context& parent, SteadyClock::time_point deadline);
std::pair<Context, CancelFunc> withTimeout(const Context& parent, SteadyClock::duration timeout);

inline constexpr const char* kContextCanceled = "context canceled";
inline constexpr const char* kDeadlineExceeded = "context deadline exceeded";

}  // namespace ombrix
