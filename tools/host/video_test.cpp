/*
 * Times a synthetic RGB to NV12 conversion on the CPU. Each frame goes through a small RGB buffer
 * in two-row bands: a band is drawn, its luma is written, then the one chroma row both rows share.
 * The finished frame is hashed, and that work counts in the reported time too.
 */
#include "video_test.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace ombrix::host {

Result<videoReport> runVideoTest(const Context& ctx, int frames, int width, int height) {
  auto start = std::chrono::steady_clock::now();
  size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  std::vector<uint8_t> rows(w * 2 * 3), nv12(w * h + w * h / 2);
  uint64_t hash = 0;
  for (int f = 0; f < frames; f++) {
    for (size_t y = 0; y < h; y += 2) {
      // A 4K frame takes a while: a caller that has gone is noticed within a few rows.
      if (y % 64 == 0 && ctx.cancelled()) return fail(ctx.err());
      size_t band = std::min<size_t>(2, h - y);
      // A moving gradient, so every frame differs.
      for (size_t dy = 0; dy < band; dy++)
        for (size_t x = 0; x < w; x++) {
          uint8_t* p = &rows[(dy * w + x) * 3];
          p[0] = static_cast<uint8_t>(x + static_cast<size_t>(f) * 4);
          p[1] = static_cast<uint8_t>(y + dy + static_cast<size_t>(f) * 2);
          p[2] = static_cast<uint8_t>((x ^ (y + dy)) + static_cast<size_t>(f));
        }
      // BT.601 limited range: luma for every pixel, chroma for every 2x2 block.
      for (size_t dy = 0; dy < band; dy++)
        for (size_t x = 0; x < w; x++) {
          const uint8_t* p = &rows[(dy * w + x) * 3];
          // Black gives 16 and white (56228 >> 8) + 16 = 235, so no clamping is needed.
          nv12[(y + dy) * w + x] = static_cast<uint8_t>(((66 * p[0] + 129 * p[1] + 25 * p[2] + 128) >> 8) + 16);
        }
      // An odd last row gets no chroma, as the buffer has no full chroma row left for it: at 4x3
      // it holds 18 bytes, and a second chroma row would span 16 to 19.
      if (band < 2) continue;
      for (size_t x = 0; x + 1 < w; x += 2) {
        // Chroma comes from the top left pixel of each block, not from an average of the four.
        const uint8_t* p = &rows[x * 3];
        size_t uv = w * h + (y / 2) * w + x;
        nv12[uv] = static_cast<uint8_t>(((-38 * p[0] - 74 * p[1] + 112 * p[2] + 128) >> 8) + 128);
        nv12[uv + 1] = static_cast<uint8_t>(((112 * p[0] - 94 * p[1] - 18 * p[2] + 128) >> 8) + 128);
      }
    }
    hash = 1469598103934665603ull;  // FNV-1a
    for (uint8_t b : nv12) hash = (hash ^ b) * 1099511628211ull;
  }
  videoReport r;
  r.frames = frames;
  r.width = width;
  r.height = height;
  r.milliseconds =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  r.fps = r.milliseconds > 0 ? frames * 1000.0 / r.milliseconds : 0;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(hash));
  r.checksum = buf;
  return r;
}

}  // namespace ombrix::host
