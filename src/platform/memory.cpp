/*
 * Trims the region inward to whole pages and asks the system to drop them, so bytes that share an
 * edge page with other data stay resident.
 */
#include "platform/memory.h"

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace ombrix::platform {

void releasePages(std::string_view region) {
  if (region.empty()) return;
#ifdef _WIN32
  const uintptr_t page = 4096;
#else
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
#endif
  // With 4096-byte pages, a region from 4100 to 12300 gives begin 8192 and end 12288: one page.
  uintptr_t begin = (reinterpret_cast<uintptr_t>(region.data()) + page - 1) & ~(page - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(region.data()) + region.size()) & ~(page - 1);
  if (end <= begin) return;
#ifdef _WIN32
  // Unlocking pages that are not locked takes them out of the working set.
  VirtualUnlock(reinterpret_cast<void*>(begin), end - begin);
#else
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
#endif
}

}  // namespace ombrix::platform
