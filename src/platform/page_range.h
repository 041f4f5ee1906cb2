// The whole pages inside a region of memory.
#pragma once

#include <cstdint>
#include <string_view>

namespace ombrix::platform {

struct pageRange {
  uintptr_t begin = 0;
  uintptr_t size = 0;  // 0: no whole page inside
};

// page is a power of two.
inline pageRange wholePages(std::string_view region, uintptr_t page) {
  if (region.empty()) return {};
  uintptr_t begin = (reinterpret_cast<uintptr_t>(region.data()) + page - 1) & ~(page - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(region.data()) + region.size()) & ~(page - 1);
  if (end <= begin) return {};
  return {begin, end - begin};
}

}  // namespace ombrix::platform
