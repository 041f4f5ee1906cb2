// PNG files arrive from the network: pngToDIB must refuse or convert, never crash, and a bitmap it makes
// has the size its header says.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "helper/clipboard/dib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto dib = ombrix::helper::pngToDIB(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!dib) return 0;
  auto* h = reinterpret_cast<const uint8_t*>(dib->data());
  uint64_t w = h[4] | h[5] << 8 | h[6] << 16 | uint64_t(h[7]) << 24;
  uint64_t rows = h[8] | h[9] << 8 | h[10] << 16 | uint64_t(h[11]) << 24;
  if (dib->size() != 40 + 4 * w * rows || dib->size() > ombrix::helper::kMaxDibBytes) std::abort();
  return 0;
}
