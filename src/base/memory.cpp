/*
 * Keeps one process-wide total of noted bytes and trims the heap where the platform offers a call
 * for it.
 */
#include "base/memory.h"

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#elif defined(_WIN32)
#include <malloc.h>
#endif

namespace ombrix {
namespace {
std::atomic<size_t> noted{0};
}  // namespace

void noteLargeAllocation(size_t bytes) { noted.fetch_add(bytes, std::memory_order_relaxed); }

void releaseNotedMemory() {
  if (noted.load(std::memory_order_relaxed) < kReleaseAfterBytes) return;
  // Taking the whole total in one step lets a single thread claim it, so threads that pass the
  // check above together don't all trim.
  if (size_t got = noted.exchange(0, std::memory_order_relaxed); got < kReleaseAfterBytes) {
    noted.fetch_add(got, std::memory_order_relaxed);  // another thread trims now: these wait for the next time
    return;
  }
#if defined(__GLIBC__)
  malloc_trim(0);
#elif defined(_WIN32)
  _heapmin();
#endif
}

}  // namespace ombrix
