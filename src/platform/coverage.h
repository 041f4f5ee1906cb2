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

// True while the coverage run is about to kill processes: it touched the hold file (named at build
// time) less than kHoldSeconds ago. A kill in the middle of a flush would leave a half-written
// counter file, which spoils that file's counts for every process.
inline bool coverageHeld() {
#if defined(OMBRIX_COVERAGE_HOLD) && defined(_WIN32)
  constexpr long long kHoldSeconds = 3;
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!GetFileAttributesExA(OMBRIX_COVERAGE_HOLD, GetFileExInfoStandard, &a)) return false;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  auto ticks = [](const FILETIME& t) { return (static_cast<long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  return ticks(now) - ticks(a.ftLastWriteTime) < kHoldSeconds * 10'000'000;
#else
  return false;
#endif
}

// Flushes every 150 ms until the process ends, so that a process killed from outside reports too;
// when a hold begins it flushes once more and then not until the hold is over.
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
        bool held = false;
        while (!stop.load()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(150));
          bool now = coverageHeld();
          if (!now || !held) flushCoverage();
          held = now;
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
