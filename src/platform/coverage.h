#pragma once
// Coverage builds only (OMBRIX_COVERAGE): a process that ends with _Exit, or is killed, still leaves its
// counters on disk. Elsewhere these are empty.
#ifdef OMBRIX_COVERAGE
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#endif

extern "C" void __gcov_dump(void);
// libgcov's record of the program's counters: "dumped" refuses a second dump until a reset, and a
// reset would drop what the other threads count while the files are being written.
struct gcovRoot {
  void* list;
  unsigned dumped : 1;
  unsigned runCounted : 1;
  void* next;
  void* prev;
};
extern "C" gcovRoot __gcov_root;

namespace ombrix::platform {

// Adds the counters gathered so far into the files. They are not reset, so a line counts more than once
// over several flushes; only whether it ran matters here. The agent, its helper and the tests share the
// files: one process at a time merges into them, or counts are lost.
inline void flushCoverage() {
  static std::mutex m;
  std::lock_guard lock(m);
#ifdef _WIN32
  static HANDLE shared = CreateMutexW(nullptr, FALSE, L"Global\\ombrix-coverage-flush");
  if (shared) WaitForSingleObject(shared, INFINITE);  // an abandoned one is ours all the same
#endif
  __gcov_dump();
  __gcov_root.dumped = 0;
#ifdef _WIN32
  if (shared) ReleaseMutex(shared);
#endif
}

// Flushes every 150 ms until the process ends, so that a process killed from outside reports too.
// The data files are named by the build folder's absolute path; a process that Wine starts in
// another drive's folder (a service) must still find them on the drive that holds the build.
inline void startCoverageFlush() {
  struct flusher {
    std::atomic<bool> stop{false};
    std::thread t;
    flusher() {
#ifdef OMBRIX_COVERAGE_PREFIX
      if (!std::getenv("GCOV_PREFIX")) _putenv("GCOV_PREFIX=" OMBRIX_COVERAGE_PREFIX);
#endif
      t = std::thread([this] {
        while (!stop.load()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(150));
          flushCoverage();
        }
      });
    }
    ~flusher() {
      stop = true;
      t.join();
    }
  };
  static flusher f;
}

}  // namespace ombrix::platform
#else
namespace ombrix::platform {
inline void flushCoverage() {}
inline void startCoverageFlush() {}
}  // namespace ombrix::platform
#endif
