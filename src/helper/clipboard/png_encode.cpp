// PNG encoding over zlib: per-row filter chosen by the smallest sum of absolute filtered bytes, as libpng
// does (the five filters reckoned together, 16 bytes at a time), and deflate settings picked per picture
// from a sample of its rows; both measured by the benchmark in bench/ against libpng's default.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "helper/clipboard/png.h"

namespace ombrix::helper {

namespace {

struct deflateSettings {
  int level, goodLength, maxLazy, niceLength, maxChain;
};
// Noisy pictures (photos): greedy matching (level 3) tuned to insert every string (the lazy limit is the
// insert limit at this level), search 128 deep and take any match up to the longest. On photos only this
// deep a search keeps the size under libpng's level 6 with the filtered strategy; it is still faster.
// Inserting every string matters on flat rows: without it, runs of zeros fall out of the window and come
// out as literals.
constexpr deflateSettings kNoisy{3, 32, 258, 258, 128};
// Pictures that repeat themselves (text, interfaces, gradients, alpha): lazy matching (level 4) 64 deep
// gives them files as small as the greedy search does, in less time.
constexpr deflateSettings kRepetitive{4, 8, 16, 258, 64};
// The larger hash table (memory level 9) keeps the photo size under libpng's.
constexpr int kMemLevel = 9;
// A picture is noisy when fewer than a quarter of the filtered bytes of every 37th row are 0: photos
// measured about 1 in 9, text about half, interfaces and gradients nearly all. The step is prime so
// that the sampled rows do not keep to one phase of lines of text.
constexpr uint32_t kSampleEvery = 37;
constexpr double kRepetitiveZeros = 0.25;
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

// Rows are held with this many zero bytes before their first byte, so that the left neighbours of the
// first pixel read as 0 without a test.
constexpr size_t kRowPad = 16;

// Filter `type` of byte x, whose left, upper and upper-left neighbours are a, b and c.
inline uint8_t filterByte(int type, uint8_t x, uint8_t a, uint8_t b, uint8_t c) {
  switch (type) {
    case 0: return x;
    case 1: return uint8_t(x - a);
    case 2: return uint8_t(x - b);
    case 3: return uint8_t(x - ((a + b) >> 1));
    default: return uint8_t(x - paethOf(a, b, c));
  }
}

inline uint32_t signedSize(uint8_t v) { return v < 128 ? v : 256u - v; }

#if defined(__SSE2__)
struct filterVectors {
  __m128i f[5];
};

// The five filters of 16 bytes at once; a, b and c as in filterByte.
inline filterVectors filterBlock(__m128i x, __m128i a, __m128i b, __m128i c) {
  const __m128i zero = _mm_setzero_si128();
  filterVectors v;
  v.f[0] = x;
  v.f[1] = _mm_sub_epi8(x, a);
  v.f[2] = _mm_sub_epi8(x, b);
  // The rounded-up average less the bit it rounded up by.
  __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
  v.f[3] = _mm_sub_epi8(x, avg);
  // Paeth in 16-bit lanes: pa = |b - c|, pb = |a - c|, pc = |a + b - 2c|.
  auto predict = [&](__m128i a16, __m128i b16, __m128i c16) {
    auto abs16 = [&](__m128i d) { return _mm_max_epi16(d, _mm_sub_epi16(zero, d)); };
    __m128i bc = _mm_sub_epi16(b16, c16), ac = _mm_sub_epi16(a16, c16);
    __m128i pa = abs16(bc), pb = abs16(ac), pc = abs16(_mm_add_epi16(bc, ac));
    __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    __m128i notB = _mm_cmpgt_epi16(pb, pc);
    __m128i bOrC = _mm_or_si128(_mm_and_si128(notB, c16), _mm_andnot_si128(notB, b16));
    return _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a16));
  };
  __m128i lo = predict(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
  __m128i hi = predict(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
  v.f[4] = _mm_sub_epi8(x, _mm_packus_epi16(lo, hi));
  return v;
}

// Sums of the bytes taken as signed, as two 64-bit halves.
inline __m128i signedSizes(__m128i v) {
  const __m128i zero = _mm_setzero_si128();
  return _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero);
}
#endif

// The heuristic's cost of each filter for row cur (previous row prev, both with kRowPad zero bytes in
// front): the sum of the filtered bytes taken as signed, as libpng reckons it.
std::array<uint64_t, 5> filterCosts(const uint8_t* cur, const uint8_t* prev, size_t n, size_t bpp) {
  std::array<uint64_t, 5> cost{};
  size_t i = 0;
#if defined(__SSE2__)
  __m128i sum[5];
  for (auto& v : sum) v = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    auto f = filterBlock(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i - bpp)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i - bpp)));
    for (int t = 0; t < 5; t++) sum[t] = _mm_add_epi64(sum[t], signedSizes(f.f[t]));
  }
  for (int t = 0; t < 5; t++) {
    alignas(16) uint64_t halves[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(halves), sum[t]);
    cost[t] = halves[0] + halves[1];
  }
#endif
  for (; i < n; i++)
    for (int t = 0; t < 5; t++) cost[t] += signedSize(filterByte(t, cur[i], cur[i - bpp], prev[i], prev[i - bpp]));
  return cost;
}

// Writes the filter type and the filtered row to out.
void filterRow(int type, const uint8_t* cur, const uint8_t* prev, size_t n, size_t bpp, uint8_t* out) {
  out[0] = uint8_t(type);
  uint8_t* f = out + 1;
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    auto v = filterBlock(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i - bpp)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i - bpp)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(f + i), v.f[type]);
  }
#endif
  for (; i < n; i++) f[i] = filterByte(type, cur[i], cur[i - bpp], prev[i], prev[i - bpp]);
}

// The settings for the picture, from the filtered bytes of every kSampleEvery-th row (each with the row
// above it); the greedy search for a picture too small to sample.
deflateSettings settingsFor(uint32_t height, size_t n, size_t bpp, const PngRowSource& rows) {
  std::vector<uint8_t> above(kRowPad + n, 0), row(kRowPad + n, 0), filtered(n + 1);
  uint64_t zeros = 0, sampled = 0;
  for (uint32_t y = 1; y < height; y += kSampleEvery) {
    rows(y - 1, above.data() + kRowPad);
    rows(y, row.data() + kRowPad);
    auto cost = filterCosts(row.data() + kRowPad, above.data() + kRowPad, n, bpp);
    int best = int(std::min_element(cost.begin(), cost.end()) - cost.begin());
    filterRow(best, row.data() + kRowPad, above.data() + kRowPad, n, bpp, filtered.data());
    zeros += uint64_t(std::count(filtered.begin() + 1, filtered.end(), uint8_t(0)));
    sampled += n;
  }
  if (sampled == 0) return kNoisy;
  return double(zeros) >= kRepetitiveZeros * double(sampled) ? kRepetitive : kNoisy;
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

  const deflateSettings set = settingsFor(height, n, bpp, rows);
  Deflater d;
  if (deflateInit2(&d.z, set.level, Z_DEFLATED, 15, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
    return fail("png: out of memory");
  d.open = true;
  if (deflateTune(&d.z, set.goodLength, set.maxLazy, set.niceLength, set.maxChain) != Z_OK)
    return fail("png: compression failed");

  std::vector<uint8_t> prevRow(kRowPad + n, 0), curRow(kRowPad + n, 0), filtered(n + 1);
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
    uint8_t* cur = curRow.data() + kRowPad;
    const uint8_t* prev = prevRow.data() + kRowPad;
    rows(y, cur);
    // The cheapest filter; the lowest type among equals.
    auto cost = filterCosts(cur, prev, n, bpp);
    int best = int(std::min_element(cost.begin(), cost.end()) - cost.begin());
    filterRow(best, cur, prev, n, bpp, filtered.data());
    d.z.next_in = filtered.data();
    d.z.avail_in = uInt(n + 1);
    if (auto s = drain(Z_NO_FLUSH); !s) return fail(s.error());
    std::swap(prevRow, curRow);
  }
  if (auto s = drain(Z_FINISH); !s) return fail(s.error());
  appendChunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace ombrix::helper
