#include "platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/page_range.h"

namespace ombrix::platform {

void releasePages(std::string_view region) {
  auto pages = wholePages(region, static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE)));
  if (pages.size != 0) ::madvise(reinterpret_cast<void*>(pages.begin), pages.size, MADV_DONTNEED);
}

void trimHeap() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

}  // namespace ombrix::platform
