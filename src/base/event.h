// A completion signal: set once, stays set; others wait for it with a time limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ombrix {

class Event {
 public:
  void set() {
    {
      std::lock_guard lock(mu_);
      set_ = true;
    }
    cv_.notify_all();
  }
  bool isSet() const {
    std::lock_guard lock(mu_);
    return set_;
  }
  // True when set within d.
  template <class Rep, class Period>
  bool waitFor(std::chrono::duration<Rep, Period> d) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [&] { return set_; });
  }
  void wait() const {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return set_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool set_ = false;
};

}  // namespace ombrix
