// Giving freed memory back to the system. The heap keeps what a large document or a large request
// leaves behind when it is dropped (glibc keeps up to twice the largest block it has seen), so a
// burst would stay resident for good; where such allocations have been dropped, the heap is trimmed.
#pragma once

#include <cstddef>

namespace ombrix {

// Notes that about this many bytes were allocated for something that will soon be dropped.
void noteLargeAllocation(size_t bytes);
// Called where noted allocations have been dropped (the server, after each request): once the notes
// add up to enough, the heap's free pages go back to the system.
void releaseNotedMemory();

// The notes' total that makes releaseNotedMemory trim.
inline constexpr size_t kReleaseAfterBytes = 8u << 20;

}  // namespace ombrix
