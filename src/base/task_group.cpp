/*
 * Runs each task on its own thread under a child of the group's context and keeps the threads in a
 * list until they are joined. mu_ guards that list and the ended flag; a flag per task tells spawn
 * which threads it can join without a real wait. Ending a group closes it to new tasks, then
 * cancels, then joins.
 */
#include "base/task_group.h"

#include <atomic>
#include <system_error>
#include <tuple>

namespace ombrix {

taskGroup::taskGroup(const Context& parent) : ctx_(Context::background()) {
  std::tie(ctx_, cancel_) = withCancel(parent);
}

taskGroup::~taskGroup() { wait(); }

void taskGroup::reapLocked() {
  std::erase_if(tasks_, [](task& t) {
    if (!t.finished->load()) return false;
    t.thread.join();  // it has only its return left
    return true;
  });
}

bool taskGroup::spawn(std::function<void(const Context&)> fn) {
  std::lock_guard lock(mu_);
  if (ended_) return false;
  reapLocked();
  auto [ctx, cancel] = withCancel(ctx_);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  try {
    tasks_.push_back({std::jthread([fn = std::move(fn), ctx, cancel, finished] {
                        try {
                          fn(ctx);
                        } catch (...) {  // a task's own failures are values; nothing crosses the thread
                        }
                        cancel();
                        // Set last, because reapLocked joins on seeing it while holding mu_; a
                        // task still working then would block the whole group.
                        finished->store(true);
                      }),
                      finished});
  } catch (const std::system_error&) {
    cancel();
    return false;
  }
  return true;
}

bool taskGroup::spawn(std::function<void()> fn) {
  return spawn([fn = std::move(fn)](const Context&) { fn(); });
}

void taskGroup::join() {
  for (;;) {
    std::list<task> all;
    {
      std::lock_guard lock(mu_);
      if (tasks_.empty()) return;
      // Joining happens on a swapped-out list, without mu_, so running tasks can still call spawn
      // or size. The loop then goes round for tasks added meanwhile.
      all.swap(tasks_);
    }
    for (auto& t : all)
      if (t.thread.joinable()) t.thread.join();
  }
}

void taskGroup::wait() {
  {
    std::lock_guard lock(mu_);
    // Set before the join: a spawn that came later could otherwise add a task after join had seen
    // the list empty.
    ended_ = true;
  }
  cancel_();
  join();
}

size_t taskGroup::size() const {
  std::lock_guard lock(mu_);
  return tasks_.size();
}

taskGroup& processTasks() {
  static taskGroup group;
  return group;
}

CancelRegistration stopOnCancel(const Context& ctx, std::mutex& mu, std::condition_variable& cv, bool& stopping) {
  return ctx.onCancel([&mu, &cv, &stopping] {
    std::lock_guard lock(mu);
    // Changed under mu so that a worker between testing stopping and going to sleep on cv can't
    // miss the wake-up.
    stopping = true;
    cv.notify_all();
  });
}

}  // namespace ombrix
