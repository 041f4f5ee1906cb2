// The server's event-loop threads. Connections are spread over a few lanes; each lane is an
// io_context with a thread of its own, so a ready connection is served by the thread that saw it
// ready. Handlers run on those threads and may block: when every thread of a lane has been busy for
// a moment, the lane gets one more thread, which leaves again once the lane has a free thread.
// Only src/http/*.cpp include this.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/task_group.h"
#include "http/blocking_io.h"

namespace ombrix::http::detail {

// The steady clock in nanoseconds, for time stamps kept in atomics.
int64_t steadyNanos();

struct poolState;

struct lane {
  asio::io_context ioc;
  std::shared_ptr<poolState> pool;  // outlives the pool object while a thread of the lane runs
  std::atomic<int> free{0};                 // threads of this lane not inside busy work
  std::atomic<int64_t> allBusySince{0};     // steady clock, ns: when free last dropped to 0
};

class workerPool {
 public:
  workerPool(size_t lanes, size_t maxThreads);
  ~workerPool();
  workerPool(const workerPool&) = delete;
  workerPool& operator=(const workerPool&) = delete;

  // The lane for a new connection, in turn.
  std::shared_ptr<lane> pick();
  // Lets the lanes' threads end once their connections have: the server closes those first. The
  // threads are joined when the pool goes.
  void stop();

  // Marks the calling lane thread busy (inside a handler) for its lifetime.
  class busy {
   public:
    explicit busy(lane& l);
    ~busy();
    busy(const busy&) = delete;
    busy& operator=(const busy&) = delete;

   private:
    lane& lane_;
  };

 private:
  void watch();
  bool startThread(const std::shared_ptr<lane>& l, bool extra);

  std::shared_ptr<poolState> st_;
  std::vector<std::shared_ptr<lane>> lanes_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning_;
  std::atomic<size_t> nextLane_{0};
  taskGroup watcher_;  // joined by stop
  taskGroup threads_;  // the lanes' threads: joined at destruction, as a stuck handler may outlast stop
};

}  // namespace ombrix::http::detail
