// Clipboard bitmaps come from any program on the box: whatever dibToPNG accepts must encode a PNG that
// decodes back to the declared size.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "helper/clipboard/dib.h"
#include "helper/clipboard/png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view dib(reinterpret_cast<const char*>(data), size);
  auto png = ombrix::helper::dibToPNG(dib);
  if (!png) return 0;
  auto image = ombrix::helper::decodePNG(*png);
  if (!image) std::abort();
  int32_t width = int32_t(uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 | uint32_t(data[7]) << 24);
  if (image->width != uint32_t(width)) std::abort();
  return 0;
}
