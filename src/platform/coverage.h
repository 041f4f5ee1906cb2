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
extern "C" void __gcov_reset(void);

namespace ombrix::platform {

// Writes the counters gathered so far (merged into the files) and starts counting afresh. The agent,
// its helper and the tests share the files: one process at a time merges into them, or counts are lost.
inline void flushCoverage() {
  static std::mutex m;
  std::lock_guard lock(m);
#ifdef _WIN32
  static HANDLE shared = CreateMutexW(nullptr, FALSE, L"Global\\ombrix-coverage-flush");
  if (shared) WaitForSingleObject(shared, INFINITE);  // an abandoned one is ours all the same
#endif
  __gcov_dump();
  __gcov_reset();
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
