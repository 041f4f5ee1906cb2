// PNG decoding row by row: the chunks are framed and their CRC-32s (zlib's) checked first, then the image
// data is inflated one filtered row at a time and each row goes straight into the caller's bitmap, so the
// only memory beyond that bitmap is two rows and the inflater's window.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "helper/clipboard/inflate.h"
#include "helper/clipboard/png.h"

namespace ombrix::helper {

namespace {

uint32_t bigEndian32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

constexpr uint32_t tag(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}
constexpr uint32_t kIHDR = tag("IHDR"), kPLTE = tag("PLTE"), kIDAT = tag("IDAT"), kIEND = tag("IEND"),
                   kTRNS = tag("tRNS");

std::string tagText(uint32_t t) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    char c = char(t >> shift);
    s += (c >= 0x21 && c <= 0x7e) ? c : '?';
  }
  return s;
}

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr const char* kTooMuchData = "png: the image data is larger than the picture it declares";
constexpr const char* kCutOff = "png: the file is cut off";

// One chunk as the file frames it.
struct Chunk {
  uint32_t type = 0;
  const unsigned char* data = nullptr;
  uint32_t size = 0;
};

// Walks the chunks after the signature; next() is false at the end of the bytes.
class ChunkWalk {
 public:
  explicit ChunkWalk(std::string_view png)
      : p_(reinterpret_cast<const unsigned char*>(png.data())), size_(png.size()) {}
  // False at the end; a chunk that does not fit the file sets `broken`.
  bool next(Chunk& c) {
    if (at_ >= size_) return false;
    if (size_ - at_ < 12) return broken_ = true, false;
    uint32_t length = bigEndian32(p_ + at_);
    if (length > size_ - at_ - 12) {
      brokenLength_ = length;
      brokenType_ = bigEndian32(p_ + at_ + 4);
      return broken_ = true, false;
    }
    c = Chunk{bigEndian32(p_ + at_ + 4), p_ + at_ + 8, length};
    crcAt_ = p_ + at_ + 4;
    at_ += 12 + size_t(length);
    return true;
  }
  // The chunk last returned by next() matches its CRC-32 (taken over type and data).
  bool crcMatches(const Chunk& c) const {
    uLong crc = crc32(0, crcAt_, uInt(4));
    crc = crc32(crc, c.data, uInt(c.size));
    return uint32_t(crc) == bigEndian32(c.data + c.size);
  }
  bool broken() const { return broken_; }
  uint32_t brokenLength() const { return brokenLength_; }
  uint32_t brokenType() const { return brokenType_; }

 private:
  const unsigned char* p_;
  size_t size_;
  size_t at_ = 8;
  const unsigned char* crcAt_ = nullptr;
  bool broken_ = false;
  uint32_t brokenLength_ = 0;
  uint32_t brokenType_ = 0;
};

// What the header and the chunks before the image data say.
struct Layout {
  PngHeader h;
  bool interlaced = false;
  int samples = 1;         // per pixel in the file
  size_t bitsPerPixel = 8;
  bool hasKey = false;     // tRNS on grey or truecolour: this colour is transparent
  std::array<uint16_t, 3> key{};
  // Palette entries already in the target's byte order and alpha.
  std::array<std::array<uint8_t, 4>, 256> palette{};
};

size_t rowBytes(const Layout& l, uint32_t width) { return (size_t(width) * l.bitsPerPixel + 7) / 8; }

Status readHeader(std::string_view png, Layout& l) {
  auto h = pngHeader(png);
  if (!h) return fail(h.error());
  l.h = *h;
  auto* p = reinterpret_cast<const unsigned char*>(png.data());
  const uint8_t compression = p[26], filter = p[27], interlace = p[28];
  const uint8_t d = h->bitDepth;
  bool depthOk = false;
  switch (h->colourType) {
    case 0: l.samples = 1, depthOk = d == 1 || d == 2 || d == 4 || d == 8 || d == 16; break;
    case 2: l.samples = 3, depthOk = d == 8 || d == 16; break;
    case 3: l.samples = 1, depthOk = d == 1 || d == 2 || d == 4 || d == 8; break;
    case 4: l.samples = 2, depthOk = d == 8 || d == 16; break;
    case 6: l.samples = 4, depthOk = d == 8 || d == 16; break;
    default: return fail("png: unsupported colour type");
  }
  if (!depthOk) return fail("png: unsupported bit depth for its colour type");
  if (compression != 0) return fail("png: unknown compression method");
  if (filter != 0) return fail("png: unknown filter method");
  if (interlace > 1) return fail("png: unknown interlace method");
  l.interlaced = interlace == 1;
  l.bitsPerPixel = size_t(l.samples) * d;
  return ok();
}

// Frames every chunk, then checks every CRC-32, then reads the palette and transparency: a damaged file is
// refused before any pixel is written.
Status readChunks(std::string_view png, Layout& l, bool bgra) {
  // Deflate never needs much more than its input; image data declared far past that is not this picture's.
  const uint64_t raw = (rowBytes(l, l.h.width) + 1) * uint64_t(l.h.height) * (l.interlaced ? 2 : 1);
  const uint64_t compressedBound = raw + raw / 8 + (64u << 10);
  {
    ChunkWalk walk(png);
    Chunk c;
    bool ended = false;
    while (!ended && walk.next(c)) ended = c.type == kIEND;
    if (!ended) {
      if (walk.broken() && walk.brokenType() == kIDAT && walk.brokenLength() > compressedBound) {
        return fail(kTooMuchData);
      }
      return fail(kCutOff);
    }
  }
  ChunkWalk walk(png);
  Chunk c;
  bool seenData = false, seenPalette = false;
  uint64_t dataBytes = 0;
  size_t paletteEntries = 0;
  std::array<uint8_t, 256> alphas;
  alphas.fill(255);
  for (bool first = true; walk.next(c); first = false) {
    if (!walk.crcMatches(c)) return fail("png: damaged " + tagText(c.type) + " chunk (CRC mismatch)");
    if (first != (c.type == kIHDR)) return fail(first ? "png: missing IHDR chunk" : "png: more than one IHDR chunk");
    if (c.type == kIEND) break;
    if (c.type == kIHDR) continue;
    if (c.type == kIDAT) {
      seenData = true;
      dataBytes += c.size;
    } else if (c.type == kPLTE) {
      if (seenPalette || seenData) return fail("png: misplaced PLTE chunk");
      if (c.size == 0 || c.size > 3 * 256 || c.size % 3 != 0) return fail("png: invalid PLTE chunk");
      if (l.h.colourType == 0 || l.h.colourType == 4) return fail("png: PLTE chunk on a grey picture");
      seenPalette = true;
      paletteEntries = c.size / 3;
      for (size_t i = 0; i < paletteEntries; i++) {
        const unsigned char* e = c.data + 3 * i;
        l.palette[i] = bgra ? std::array<uint8_t, 4>{e[2], e[1], e[0], 255} : std::array<uint8_t, 4>{e[0], e[1], e[2], 255};
      }
    } else if (c.type == kTRNS) {
      if (seenData) return fail("png: tRNS chunk after the image data");
      if (l.h.colourType == 3) {
        if (!seenPalette) return fail("png: tRNS chunk before PLTE");
        if (c.size > paletteEntries) return fail("png: invalid tRNS chunk");
        for (size_t i = 0; i < c.size; i++) alphas[i] = c.data[i];
      } else if (l.h.colourType == 0 || l.h.colourType == 2) {
        if (c.size != (l.h.colourType == 0 ? 2u : 6u)) return fail("png: invalid tRNS chunk");
        l.hasKey = true;
        for (size_t i = 0; i < c.size / 2; i++) l.key[i] = uint16_t(c.data[2 * i] << 8 | c.data[2 * i + 1]);
      } else {
        return fail("png: tRNS chunk on a picture with alpha");
      }
    } else if (!(c.type & 0x20000000u)) {
      return fail("png: unknown critical chunk " + tagText(c.type));
    }
  }
  if (!seenData) return fail("png: no image data");
  // Deflate makes at most 1,032 bytes of each byte it is given (a 258-byte match in two bits): data that
  // cannot hold every pixel is refused before rows as wide as the header says are set up. The picture's
  // bits, width × bits per pixel × height, go beyond 8 × 1,032 × the data's bytes exactly when the height
  // goes beyond their quotient.
  const uint64_t rowBits = uint64_t(l.h.width) * l.bitsPerPixel;
  if (l.h.height > 8 * 1032 * dataBytes / rowBits) return fail("png: the image data is cut off");
  if (l.h.colourType == 3 && !seenPalette) return fail("png: missing PLTE chunk");
  // Indices past the palette show as opaque black.
  for (size_t i = 0; i < 256; i++) l.palette[i][3] = i < paletteEntries ? alphas[i] : 255;
  return ok();
}

// The image data: the IDAT chunks' contents in file order, inflated on demand.
zlibInflater::Source imageData(std::string_view png) {
  return [walk = ChunkWalk(png)](const uint8_t*& data, size_t& size) mutable {
    Chunk c;
    while (walk.next(c)) {
      if (c.type == kIEND) return false;
      if (c.type == kIDAT) {
        data = c.data;
        size = c.size;
        return true;
      }
    }
    return false;
  };
}

inline uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  int pa = std::abs(int(b) - int(c)), pb = std::abs(int(a) - int(c)), pc = std::abs(int(a) + int(b) - 2 * int(c));
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes the row's filter in place; row[0] is the filter type.
Status unfilter(uint8_t* row, const uint8_t* prev, size_t n, size_t bpp) {
  uint8_t* cur = row + 1;
  const uint8_t* up = prev + 1;
  switch (row[0]) {
    case 0: break;
    case 1:
      for (size_t i = bpp; i < n; i++) cur[i] = uint8_t(cur[i] + cur[i - bpp]);
      break;
    case 2:
      for (size_t i = 0; i < n; i++) cur[i] = uint8_t(cur[i] + up[i]);
      break;
    case 3:
      for (size_t i = 0; i < bpp && i < n; i++) cur[i] = uint8_t(cur[i] + (up[i] >> 1));
      for (size_t i = bpp; i < n; i++) cur[i] = uint8_t(cur[i] + ((cur[i - bpp] + up[i]) >> 1));
      break;
    case 4:
      if (bpp == 3 || bpp == 4) {
        // Pixel by pixel with the left and upper-left neighbours kept in registers: the common screenshot case.
        uint8_t a[4] = {}, c[4] = {};
        for (size_t i = 0; i + bpp <= n; i += bpp) {
          for (size_t k = 0; k < bpp; k++) {
            uint8_t b = up[i + k];
            uint8_t v = uint8_t(cur[i + k] + paeth(a[k], b, c[k]));
            cur[i + k] = v;
            a[k] = v;
            c[k] = b;
          }
        }
        break;
      }
      for (size_t i = 0; i < bpp && i < n; i++) cur[i] = uint8_t(cur[i] + up[i]);
      for (size_t i = bpp; i < n; i++) cur[i] = uint8_t(cur[i] + paeth(cur[i - bpp], up[i], up[i - bpp]));
      break;
    default: return fail("png: invalid filter type");
  }
  return ok();
}

// Writes `count` pixels of one unfiltered row at out, out + step, ...: 4 bytes each in the target's order.
void convertRow(const Layout& l, const uint8_t* in, uint32_t count, uint8_t* out, size_t step, bool bgra) {
  const int r = bgra ? 2 : 0, b = bgra ? 0 : 2;
  const uint8_t depth = l.h.bitDepth;
  switch (l.h.colourType) {
    case 0:
    case 3: {
      if (depth == 16) {
        for (uint32_t x = 0; x < count; x++, in += 2, out += step) {
          uint16_t v = uint16_t(in[0] << 8 | in[1]);
          out[0] = out[1] = out[2] = in[0];
          out[3] = l.hasKey && v == l.key[0] ? 0 : 255;
        }
        return;
      }
      const unsigned mask = (1u << depth) - 1, scale = 255 / mask;
      const unsigned perByte = 8 / depth;
      for (uint32_t x = 0; x < count; x++, out += step) {
        unsigned v = depth == 8 ? in[x] : (in[x / perByte] >> (8 - depth * (x % perByte + 1))) & mask;
        if (l.h.colourType == 3) {
          std::memcpy(out, l.palette[v].data(), 4);
        } else {
          out[0] = out[1] = out[2] = uint8_t(v * scale);
          out[3] = l.hasKey && v == l.key[0] ? 0 : 255;
        }
      }
      return;
    }
    case 2:
      if (depth == 16) {
        for (uint32_t x = 0; x < count; x++, in += 6, out += step) {
          bool clear = l.hasKey && uint16_t(in[0] << 8 | in[1]) == l.key[0] && uint16_t(in[2] << 8 | in[3]) == l.key[1] &&
                       uint16_t(in[4] << 8 | in[5]) == l.key[2];
          out[r] = in[0], out[1] = in[2], out[b] = in[4], out[3] = clear ? 0 : 255;
        }
      } else if (l.hasKey) {
        for (uint32_t x = 0; x < count; x++, in += 3, out += step) {
          bool clear = in[0] == l.key[0] && in[1] == l.key[1] && in[2] == l.key[2];
          out[r] = in[0], out[1] = in[1], out[b] = in[2], out[3] = clear ? 0 : 255;
        }
      } else if (step == 4 && bgra) {
        for (uint32_t x = 0; x < count; x++, in += 3, out += 4) out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = 255;
      } else {
        for (uint32_t x = 0; x < count; x++, in += 3, out += step) out[r] = in[0], out[1] = in[1], out[b] = in[2], out[3] = 255;
      }
      return;
    case 4: {
      const size_t s = depth / 8;
      for (uint32_t x = 0; x < count; x++, in += 2 * s, out += step) out[0] = out[1] = out[2] = in[0], out[3] = in[s];
      return;
    }
    default: {
      const size_t s = depth / 8;
      if (s == 1 && step == 4 && bgra) {
        for (uint32_t x = 0; x < count; x++, in += 4, out += 4) out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = in[3];
        return;
      }
      for (uint32_t x = 0; x < count; x++, in += 4 * s, out += step) {
        out[r] = in[0], out[1] = in[s], out[b] = in[2 * s], out[3] = in[3 * s];
      }
      return;
    }
  }
}

struct Pass {
  uint32_t x0, y0, dx, dy;
};
constexpr Pass kWhole[1] = {{0, 0, 1, 1}};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

}  // namespace

Result<PngHeader> pngHeader(std::string_view png) {
  // Signature, then the IHDR chunk: length 13, type, width, height.
  if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) return fail("png: not a PNG file");
  auto* p = reinterpret_cast<const unsigned char*>(png.data());
  if (png.size() < 29 || bigEndian32(p + 8) != 13 || std::memcmp(p + 12, "IHDR", 4) != 0) {
    return fail("png: missing IHDR chunk");
  }
  PngHeader h{bigEndian32(p + 16), bigEndian32(p + 20), p[24], p[25]};
  if (h.width == 0 || h.height == 0 || h.width > INT32_MAX || h.height > INT32_MAX) {
    return fail("png: invalid picture size");
  }
  return h;
}

Status decodePNGInto(std::string_view png, const PngTarget& target) {
  Layout l;
  if (auto s = readHeader(png, l); !s) return s;
  if (auto s = readChunks(png, l, target.bgra); !s) return s;
  zlibInflater data(imageData(png));
  // Two rows of the widest pass, each with its filter byte.
  const size_t widest = rowBytes(l, l.h.width);
  std::vector<uint8_t> rows(2 * (widest + 1));
  uint8_t* cur = rows.data();
  uint8_t* prev = rows.data() + widest + 1;
  const size_t bpp = std::max<size_t>(1, l.bitsPerPixel / 8);
  for (const Pass& pass : l.interlaced ? std::span<const Pass>(kAdam7) : std::span<const Pass>(kWhole)) {
    if (pass.x0 >= l.h.width || pass.y0 >= l.h.height) continue;
    const uint32_t width = (l.h.width - pass.x0 + pass.dx - 1) / pass.dx;
    const size_t n = rowBytes(l, width);
    std::memset(prev, 0, n + 1);
    for (uint32_t y = pass.y0; y < l.h.height; y += pass.dy) {
      if (auto s = data.read(cur, n + 1); !s) return s;
      if (auto s = unfilter(cur, prev, n, bpp); !s) return s;
      convertRow(l, cur + 1, width, target.top + ptrdiff_t(y) * target.stride + size_t(pass.x0) * 4, size_t(pass.dx) * 4,
                 target.bgra);
      std::swap(cur, prev);
    }
  }
  return data.finish();
}

Result<DecodedImage> decodePNG(std::string_view png) {
  auto header = pngHeader(png);
  if (!header) return fail(header.error());
  const uint64_t bytes = 4 * uint64_t(header->width) * header->height;
  if (bytes > kMaxDecodedBytes) return fail("png: picture too large");
  std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[size_t(bytes)]);
  if (!pixels) return fail("png: out of memory");
  if (auto s = decodePNGInto(png, PngTarget{pixels.get(), ptrdiff_t(4) * header->width, false}); !s) return fail(s.error());
  DecodedImage image;
  image.width = header->width;
  image.height = header->height;
  image.channels = 4;
  image.pixels = std::shared_ptr<const uint8_t>(pixels.release(), std::default_delete<const uint8_t[]>());
  return image;
}

}  // namespace ombrix::helper
