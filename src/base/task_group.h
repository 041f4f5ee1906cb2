// Threads with an owner: a task group starts each task on a thread of its own, under a context of
// the group's, and joins them all when it ends. No thread of the system is left running on its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "base/context.h"

namespace ombrix {

class taskGroup {
 public:
  // The tasks' contexts hang off parent: cancelling it cancels every task.
  explicit taskGroup(const Context& parent = Context::background());
  // Cancels and joins every task.
  ~taskGroup();
  taskGroup(const taskGroup&) = delete;
  taskGroup& operator=(const taskGroup&) = delete;

  // Runs fn on a thread of its own with a child of the group's context. False, and fn never runs,
  // once the group has ended or when no thread can be started. An exception fn lets out ends there.
  bool spawn(std::function<void(const Context&)> fn);
  bool spawn(std::function<void()> fn);

  // The group's context: cancelled when the group ends (or its parent is).
  const Context& context() const { return ctx_; }
  // Cancels every task without waiting for them.
  void cancel() { cancel_(); }
  // Waits for every task to end, without cancelling them; tasks may still be spawned meanwhile.
  void join();
  // Cancels, joins, and takes no task after. Never called from one of the group's own tasks.
  void wait();
  // The tasks not yet joined (finished ones are joined at the next spawn).
  size_t size() const;

 private:
  struct task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  void reapLocked();

  Context ctx_;
  CancelFunc cancel_;
  mutable std::mutex mu_;
  bool ended_ = false;       // mu_
  std::list<task> tasks_;    // mu_
};

// The owner of the threads that outlive every caller: ones that end the process or serve it to its
// end. It ends with the process: a process that returns from main joins them; one that ends through
// the command-line entry's exit does not wait for them.
taskGroup& processTasks();

// For a worker of processTasks that waits on cv under mu: once ctx ends, sets stopping under mu and
// wakes cv, for as long as the registration returned lives. The worker takes mu after this call and
// lets go of it before the registration goes, as the callback takes it too.
CancelRegistration stopOnCancel(const Context& ctx, std::mutex& mu, std::condition_variable& cv, bool& stopping);

}  // namespace ombrix
