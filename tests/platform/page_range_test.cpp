/*
 * Checks that wholePages shrinks a region to the complete pages inside it, giving zero for both
 * values when none fits.
 */
#include "platform/page_range.h"

#include <gtest/gtest.h>

namespace ombrix::platform {
namespace {

TEST(PageRange, OnlyWholePagesInsideTheRegion) {
  struct testCase {
    const char* name;
    uintptr_t start, size;
    uintptr_t wantBegin, wantSize;
  };
  // For 8000 + 9000 = 17000, the start goes up to 8192 and the end down to 16384, leaving 8192
  // bytes.
  const testCase cases[] = {
      {"exactly two pages", 8192, 8192, 8192, 8192},
      {"ragged ends are left out", 8000, 9000, 8192, 8192},
      {"less than a page", 4100, 4000, 0, 0},
      {"a page cut at both ends", 4097, 4095, 0, 0},
      {"empty", 4096, 0, 0, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string_view region(reinterpret_cast<const char*>(tc.start), tc.size);
    auto r = wholePages(region, 4096);
    EXPECT_EQ(r.begin, tc.wantBegin);
    EXPECT_EQ(r.size, tc.wantSize);
  }
}

}  // namespace
}  // namespace ombrix::platform
