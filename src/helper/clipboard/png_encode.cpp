// PNG encoding over zlib: per-row filter chosen by the smallest sum of absolute filtered bytes, as libpng
// does, and deflate settings picked by the benchmark in bench/ against libpng's default.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "helper/clipboard/png.h"

namespace ombrix::helper {

namespace {

// Greedy matching (level 3) tuned to insert every string, search 128 deep and take any match up to the
// longest: on photo, flat, text and alpha pictures it measured no larger than libpng's level 6 with the
// filtered strategy, and faster. Inserting every string matters on flat rows: without it, runs of zeros
// fall out of the window and come out as literals. The larger hash table (memory level 9) keeps the photo
// size under libpng's.
constexpr int kDeflateLevel = 3;
constexpr int kGoodLength = 32, kMaxInsert = 258, kNiceLength = 258, kMaxChain = 128;
constexpr int kMemLevel = 9;
constexpr size_t kChunkBytes = 256 * 1024;

void putBigEndian32(std::string& out, uint32_t v) {
  char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(b, 4);
}

void appendChunk(std::string& out, const char type[4], const unsigned char* data, size_t size) {
  putBigEndian32(out, uint32_t(size));
  size_t start = out.size();
  out.append(type, 4);
  out.append(reinterpret_cast<const char*>(data), size);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), uInt(size + 4));
  putBigEndian32(out, uint32_t(crc));
}

uint8_t paethOf(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return uint8_t(a);
  return uint8_t(pb <= pc ? b : c);
}

// Writes filter `type` of `cur` (previous row `prev`) into out[1..], returning the heuristic's cost: the sum of
// the filtered bytes taken as signed. Stops early, returning more than `limit`, once the sum passes `limit`
// (the best so far), which on flat rows skips most of the work.
uint64_t filterRow(int type, const uint8_t* cur, const uint8_t* prev, size_t n, size_t bpp, uint64_t limit,
                   uint8_t* out) {
  out[0] = uint8_t(type);
  uint8_t* f = out + 1;
  uint64_t cost = 0;
  auto score = [&](uint8_t v) { cost += v < 128 ? v : 256 - v; };
  // Filters in blocks so the limit is checked once a block, not once a byte.
  constexpr size_t kBlock = 256;
  auto run = [&](size_t from, auto&& byte) -> bool {
    for (size_t i = from; i < n;) {
      size_t end = std::min(n, i + kBlock);
      for (; i < end; i++) {
        f[i] = byte(i);
        score(f[i]);
      }
      if (cost > limit) return false;
    }
    return true;
  };
  switch (type) {
    case 0:
      run(0, [&](size_t i) { return cur[i]; });
      break;
    case 1:
      for (size_t i = 0; i < bpp; i++) { f[i] = cur[i]; score(f[i]); }
      run(bpp, [&](size_t i) { return uint8_t(cur[i] - cur[i - bpp]); });
      break;
    case 2:
      run(0, [&](size_t i) { return uint8_t(cur[i] - prev[i]); });
      break;
    case 3:
      for (size_t i = 0; i < bpp; i++) { f[i] = uint8_t(cur[i] - (prev[i] >> 1)); score(f[i]); }
      run(bpp, [&](size_t i) { return uint8_t(cur[i] - ((cur[i - bpp] + prev[i]) >> 1)); });
      break;
    default:
      for (size_t i = 0; i < bpp; i++) { f[i] = uint8_t(cur[i] - prev[i]); score(f[i]); }
      run(bpp, [&](size_t i) { return uint8_t(cur[i] - paethOf(cur[i - bpp], prev[i], prev[i - bpp])); });
      break;
  }
  return cost;
}

struct Deflater {
  z_stream z{};
  bool open = false;
  ~Deflater() {
    if (open) deflateEnd(&z);
  }
};

}  // namespace

Result<std::string> encodePNG(uint32_t width, uint32_t height, bool opaque, const PngRowSource& rows) {
  if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return fail("png: invalid picture size");
  const size_t bpp = opaque ? 3 : 4;
  const size_t n = size_t(width) * bpp;
  if (n + 1 > UINT32_MAX) return fail("png: invalid picture size");

  std::string out;
  out.append("\x89PNG\r\n\x1a\n", 8);
  unsigned char ihdr[13];
  for (int i = 0; i < 4; i++) {
    ihdr[i] = uint8_t(width >> (24 - 8 * i));
    ihdr[4 + i] = uint8_t(height >> (24 - 8 * i));
  }
  ihdr[8] = 8;                    // bits per sample
  ihdr[9] = opaque ? 2 : 6;       // truecolour, with alpha when not opaque
  ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering, not interlaced
  appendChunk(out, "IHDR", ihdr, sizeof ihdr);

  Deflater d;
  if (deflateInit2(&d.z, kDeflateLevel, Z_DEFLATED, 15, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
    return fail("png: out of memory");
  d.open = true;
  if (deflateTune(&d.z, kGoodLength, kMaxInsert, kNiceLength, kMaxChain) != Z_OK) return fail("png: compression failed");

  std::vector<uint8_t> prev(n, 0), cur(n);
  std::array<std::vector<uint8_t>, 5> candidates;
  for (auto& c : candidates) c.resize(n + 1);
  std::vector<unsigned char> chunk(kChunkBytes);
  d.z.next_out = chunk.data();
  d.z.avail_out = uInt(chunk.size());

  auto drain = [&](int flush) -> Status {
    do {
      int rc = deflate(&d.z, flush);
      if (rc == Z_STREAM_ERROR) return fail("png: compression failed");
      if (d.z.avail_out == 0 || (flush == Z_FINISH && rc == Z_STREAM_END)) {
        size_t used = chunk.size() - d.z.avail_out;
        if (used > 0) appendChunk(out, "IDAT", chunk.data(), used);
        d.z.next_out = chunk.data();
        d.z.avail_out = uInt(chunk.size());
        if (rc == Z_STREAM_END) return ok();
      }
    } while (d.z.avail_in > 0 || flush == Z_FINISH);
    return ok();
  };

  for (uint32_t y = 0; y < height; y++) {
    rows(y, cur.data());
    int best = 0;
    uint64_t bestCost = UINT64_MAX;
    for (int type = 0; type < 5; type++) {
      uint64_t cost = filterRow(type, cur.data(), prev.data(), n, bpp, bestCost, candidates[type].data());
      if (cost < bestCost) {
        bestCost = cost;
        best = type;
      }
    }
    d.z.next_in = candidates[best].data();
    d.z.avail_in = uInt(n + 1);
    if (auto s = drain(Z_NO_FLUSH); !s) return fail(s.error());
    std::swap(prev, cur);
  }
  if (auto s = drain(Z_FINISH); !s) return fail(s.error());
  appendChunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace ombrix::helper
