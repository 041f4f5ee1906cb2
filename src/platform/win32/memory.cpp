#include "platform/memory.h"

#include <windows.h>

#include "platform/page_range.h"

namespace ombrix::platform {

void releasePages(std::string_view region) {
  auto pages = wholePages(region, 4096);
  // Unlocking pages that are not locked takes them out of the working set.
  if (pages.size != 0) VirtualUnlock(reinterpret_cast<void*>(pages.begin), pages.size);
}

void trimHeap() { HeapCompact(GetProcessHeap(), 0); }

}  // namespace ombrix::platform
