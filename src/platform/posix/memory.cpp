/*
 * Finds the whole pages inside the region and tells the kernel to drop them; a region without one
 * causes no call.
 */
#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include "platform/page_range.h"

namespace ombrix::platform {

void releasePages(std::string_view region) {
  auto pages = wholePages(region, static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE)));
  if (pages.size != 0) ::madvise(reinterpret_cast<void*>(pages.begin), pages.size, MADV_DONTNEED);
}

}  // namespace ombrix::platform
