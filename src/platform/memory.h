// Giving read-only pages back to the system: they are read in again from the executable if touched.
#pragma once

#include <string_view>

namespace ombrix::platform {

// Drops the whole pages inside region from the process's resident set. Only for read-only data
// backed by the executable file (an embedded payload), never for writable memory.
void releasePages(std::string_view region);
// Gives the heap's free pages back to the system (the allocator keeps them for reuse otherwise).
void trimHeap();

}  // namespace ombrix::platform
