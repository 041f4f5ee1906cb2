#include "helper/clipboard/dib.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "helper/clipboard/png.h"

namespace ombrix::helper {
namespace {

struct Pixel {
  uint8_t r, g, b, a;
  bool operator==(const Pixel&) const = default;
};

// Stored pixel colour for (x, stored row): distinct per position so a flip or shift shows.
Pixel storedColour(int x, int row) {
  return Pixel{uint8_t(10 + 40 * x + row), uint8_t(100 + x + 7 * row), uint8_t(200 - 3 * x - row), 0};
}

struct DibSpec {
  uint32_t headerSize = 40;
  int32_t width = 3;
  int32_t height = 2;
  uint16_t bits = 32;
  uint32_t compression = 0;
  uint32_t colourEntries = 0;
  bool alpha = false;       // fourth bytes vary (x*50+row+1) instead of all 0
  int64_t trimBytes = 0;    // cut this many bytes off the end
};

void put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) s[at + i] = char(v >> (8 * i));
}

uint8_t storedAlpha(int x, int row) { return uint8_t(x * 50 + row + 1); }

size_t rowBytes(const DibSpec& d) { return 4 * ((size_t(d.width) * d.bits + 31) / 32); }
size_t pixelStart(const DibSpec& d) {
  return d.headerSize + 4 * size_t(d.colourEntries) + (d.compression == 3 && d.headerSize == 40 ? 12 : 0);
}

std::string makeDib(const DibSpec& d) {
  int rows = d.height < 0 ? -d.height : d.height;
  std::string s(pixelStart(d) + rows * rowBytes(d), '\0');
  put32(s, 0, d.headerSize);
  put32(s, 4, uint32_t(d.width));
  put32(s, 8, uint32_t(d.height));
  s[12] = 1;
  s[14] = char(d.bits);
  put32(s, 16, d.compression);
  put32(s, 32, d.colourEntries);
  // Bytes between the header and the pixels (colour table, masks) carry junk that must never show up.
  for (size_t i = d.headerSize; i < pixelStart(d); i++) s[i] = char(0xEE);
  for (int row = 0; row < rows; row++) {
    for (int x = 0; x < d.width; x++) {
      size_t at = pixelStart(d) + row * rowBytes(d) + x * (d.bits / 8);
      Pixel p = storedColour(x, row);
      s[at] = char(p.b);
      s[at + 1] = char(p.g);
      s[at + 2] = char(p.r);
      if (d.bits == 32) s[at + 3] = char(d.alpha ? storedAlpha(x, row) : 0);
    }
    // Row padding at 24 bits holds junk too.
    for (size_t i = d.width * (d.bits / 8); i < rowBytes(d); i++) s[pixelStart(d) + row * rowBytes(d) + i] = char(0x77);
  }
  s.resize(s.size() - d.trimBytes);
  return s;
}

Pixel pngPixel(const DecodedImage& img, uint32_t x, uint32_t y) {
  auto p = img.rgba(x, y);
  return Pixel{p[0], p[1], p[2], p[3]};
}

struct ConvertCase {
  const char* name;
  DibSpec dib;
};

class DibToPngPixels : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(DibToPngPixels, DecodedPixelsMatchTheStoredOnes) {
  const DibSpec& d = GetParam().dib;
  auto png = dibToPNG(makeDib(d));
  ASSERT_TRUE(png) << png.error().text();
  auto img = decodePNG(*png);
  ASSERT_TRUE(img) << img.error().text();
  int rows = d.height < 0 ? -d.height : d.height;
  ASSERT_EQ(img->width, uint32_t(d.width));
  ASSERT_EQ(img->height, uint32_t(rows));
  for (int y = 0; y < rows; y++) {
    int stored = d.height < 0 ? y : rows - 1 - y;
    for (int x = 0; x < d.width; x++) {
      Pixel want = storedColour(x, stored);
      want.a = (d.bits == 32 && d.alpha) ? storedAlpha(x, stored) : 255;
      EXPECT_EQ(pngPixel(*img, x, y), want) << "x=" << x << " y=" << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Dib, DibToPngPixels,
    ::testing::Values(ConvertCase{"bits32_zero_alpha_bottom_up", {}},
                      ConvertCase{"bits32_alpha_bottom_up", {.alpha = true}},
                      ConvertCase{"bits32_zero_alpha_top_down", {.height = -2}},
                      ConvertCase{"bits32_alpha_top_down", {.height = -3, .alpha = true}},
                      ConvertCase{"bits24_bottom_up_padded_rows", {.width = 5, .height = 3, .bits = 24}},
                      ConvertCase{"bits24_top_down", {.width = 2, .height = -2, .bits = 24}},
                      ConvertCase{"bitfields_40_byte_header_masks_follow", {.compression = 3}},
                      ConvertCase{"bitfields_v5_header_masks_inside", {.headerSize = 124, .compression = 3}},
                      ConvertCase{"v5_header_with_alpha", {.headerSize = 124, .compression = 3, .alpha = true}},
                      ConvertCase{"colour_table_entries_skipped", {.colourEntries = 2}},
                      ConvertCase{"one_pixel", {.width = 1, .height = 1}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  std::string dib;
  const char* message;
};

std::string withHeaderField(DibSpec d, size_t at, uint32_t v) {
  std::string s = makeDib(d);
  put32(s, at, v);
  return s;
}

class DibRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(DibRefusals, FailWithTheirMessage) {
  auto png = dibToPNG(GetParam().dib);
  ASSERT_FALSE(png);
  EXPECT_EQ(png.error().text(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Dib, DibRefusals,
    ::testing::Values(
        RefusalCase{"thirty_nine_bytes", std::string(39, '\0'), "picture too small"},
        RefusalCase{"width_zero", withHeaderField({}, 4, 0), "unsupported picture size"},
        RefusalCase{"width_negative", withHeaderField({}, 4, uint32_t(-3)), "unsupported picture size"},
        RefusalCase{"height_zero", withHeaderField({}, 8, 0), "unsupported picture size"},
        RefusalCase{"width_16385", withHeaderField({}, 4, 16385), "unsupported picture size"},
        RefusalCase{"height_minus_16385", withHeaderField({}, 8, uint32_t(-16385)), "unsupported picture size"},
        RefusalCase{"height_most_negative", withHeaderField({}, 8, 0x80000000u), "unsupported picture size"},
        RefusalCase{"eight_bits", makeDib({.bits = 8}), "unsupported picture format"},
        RefusalCase{"sixteen_bits", makeDib({.bits = 16}), "unsupported picture format"},
        RefusalCase{"rle8", makeDib({.compression = 1}), "compressed pictures are not supported"},
        RefusalCase{"png_inside", makeDib({.compression = 5}), "compressed pictures are not supported"},
        RefusalCase{"one_byte_short", makeDib({.trimBytes = 1}), "picture data is cut off"},
        RefusalCase{"bitfields_masks_counted", makeDib({.compression = 3, .trimBytes = 1}), "picture data is cut off"},
        RefusalCase{"huge_colour_table", withHeaderField({}, 32, 0xFFFFFFFFu), "picture data is cut off"},
        RefusalCase{"huge_header_size", withHeaderField({}, 0, 0xFFFFFFFFu), "picture data is cut off"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DibSizeBounds, LargestSidesAccepted) {
  // 16384 wide by 1 row and 1 wide by 16384 rows (top-down) are inside the bounds.
  for (DibSpec d : {DibSpec{.width = 16384, .height = 1, .bits = 24}, DibSpec{.width = 1, .height = -16384}}) {
    auto png = dibToPNG(makeDib(d));
    ASSERT_TRUE(png) << png.error().text();
    auto img = decodePNG(*png);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, uint32_t(d.width));
    EXPECT_EQ(img->height, uint32_t(d.height < 0 ? -d.height : d.height));
  }
}

TEST(DibAlpha, OneNonZeroFourthByteKeepsEveryFourthByteAsAlpha) {
  std::string dib = makeDib({.width = 2, .height = 1});
  dib[40 + 4 + 3] = 9;  // second pixel only; the first keeps 0 and so becomes transparent
  auto png = dibToPNG(dib);
  ASSERT_TRUE(png);
  auto img = decodePNG(*png);
  ASSERT_TRUE(img);
  EXPECT_EQ(pngPixel(*img, 0, 0).a, 0);
  EXPECT_EQ(pngPixel(*img, 1, 0).a, 9);
}

// PNG to DIB: a PNG made from a known top-down picture.
std::string pngOf(uint32_t w, uint32_t h, const std::vector<Pixel>& topDown, bool opaque) {
  auto png = encodePNG(w, h, opaque, [&](uint32_t y, uint8_t* out) {
    for (uint32_t x = 0; x < w; x++) {
      const Pixel& p = topDown[y * w + x];
      *out++ = p.r;
      *out++ = p.g;
      *out++ = p.b;
      if (!opaque) *out++ = p.a;
    }
  });
  EXPECT_TRUE(png);
  return png.value_or("");
}

uint32_t read32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
         uint32_t(uint8_t(s[at + 3])) << 24;
}

TEST(PngToDib, HeaderBytesAndBottomUpRows) {
  const uint32_t w = 3, h = 2;
  std::vector<Pixel> pic;
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) pic.push_back(Pixel{uint8_t(x * 80), uint8_t(y * 90 + 5), uint8_t(7 + x + y), uint8_t(30 * x + 100 * y)});
  auto dib = pngToDIB(pngOf(w, h, pic, false));
  ASSERT_TRUE(dib) << dib.error().text();
  ASSERT_EQ(dib->size(), 40 + 4 * w * h);
  EXPECT_EQ(read32(*dib, 0), 40u);
  EXPECT_EQ(read32(*dib, 4), w);
  EXPECT_EQ(read32(*dib, 8), h);
  EXPECT_EQ(uint8_t((*dib)[12]), 1);
  EXPECT_EQ(uint8_t((*dib)[13]), 0);
  EXPECT_EQ(uint8_t((*dib)[14]), 32);
  EXPECT_EQ(uint8_t((*dib)[15]), 0);
  EXPECT_EQ(read32(*dib, 16), 0u);
  EXPECT_EQ(read32(*dib, 20), 4 * w * h);
  for (size_t i = 24; i < 40; i++) EXPECT_EQ((*dib)[i], 0) << "byte " << i;
  for (uint32_t y = 0; y < h; y++) {
    for (uint32_t x = 0; x < w; x++) {
      size_t at = 40 + (h - 1 - y) * 4 * w + 4 * x;
      const Pixel& p = pic[y * w + x];
      EXPECT_EQ(Pixel({uint8_t((*dib)[at + 2]), uint8_t((*dib)[at + 1]), uint8_t((*dib)[at]), uint8_t((*dib)[at + 3])}), p)
          << "x=" << x << " y=" << y;
    }
  }
}

TEST(PngToDib, OnePixelIsFortyFourBytes) {
  auto dib = pngToDIB(pngOf(1, 1, {Pixel{1, 2, 3, 255}}, true));
  ASSERT_TRUE(dib);
  ASSERT_EQ(dib->size(), 44u);
  EXPECT_EQ(dib->substr(40), std::string("\x03\x02\x01\xff", 4));
}

TEST(PngToDib, RoundTripThroughDibToPng) {
  std::string original = makeDib({.width = 4, .height = 3, .alpha = true});
  auto png = dibToPNG(original);
  ASSERT_TRUE(png);
  auto back = pngToDIB(*png);
  ASSERT_TRUE(back);
  // Same header fields and, being 32-bit bottom-up already, the same pixel bytes.
  EXPECT_EQ(back->substr(40), original.substr(40));
  EXPECT_EQ(read32(*back, 4), 4u);
  EXPECT_EQ(read32(*back, 8), 3u);
}

// A PNG header declaring a size, followed by nothing decodable.
std::string pngHeaderOnly(uint32_t w, uint32_t h) {
  std::string png = pngOf(1, 1, {Pixel{0, 0, 0, 255}}, true);
  for (int i = 0; i < 4; i++) {
    png[16 + i] = char(w >> (24 - 8 * i));
    png[20 + i] = char(h >> (24 - 8 * i));
  }
  return png;
}

TEST(PngToDib, RefusesFromTheHeaderAPictureOverTheBitmapLimit) {
  // 4096 × 8192 × 4 + 40 is 40 bytes past 128 MiB; a 1-row-shorter picture is within it, so the refusal is
  // about the size and not about the broken pixels (that one fails in the decoder instead).
  auto big = pngToDIB(pngHeaderOnly(4096, 8192));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "picture is too large to share: 4096 × 8192 pixels need more than 128 MiB");
  auto huge = pngToDIB(pngHeaderOnly(0x7FFFFFFF, 0x7FFFFFFF));
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().text().find("too large to share"), std::string::npos);
  auto within = pngToDIB(pngHeaderOnly(4096, 8191));
  ASSERT_FALSE(within);
  EXPECT_EQ(within.error().text().find("too large"), std::string::npos) << within.error().text();
}

TEST(PngToDib, DecoderErrorsAreReturned) {
  for (std::string bad : {std::string(), std::string("GIF89a............................"),
                          pngOf(2, 2, std::vector<Pixel>(4, Pixel{1, 2, 3, 4}), false).substr(0, 40)}) {
    auto dib = pngToDIB(bad);
    ASSERT_FALSE(dib);
    EXPECT_EQ(dib.error().text().rfind("png: ", 0), 0u) << dib.error().text();
  }
}

}  // namespace
}  // namespace ombrix::helper

namespace ombrix::helper {
namespace {

// A PNG written by hand from unfiltered scanlines, for the kinds our own encoder never makes.
std::string handmadePNG(uint32_t w, uint32_t h, uint8_t depth, uint8_t colourType, const std::string& raw,
                        const std::vector<std::pair<std::string, std::string>>& extraChunks = {}) {
  auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  auto chunk = [&](const std::string& type, const std::string& data) {
    std::string body = type + data;
    return be32(uint32_t(data.size())) + body +
           be32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
  };
  std::string ihdr = be32(w) + be32(h) + std::string{char(depth), char(colourType), 0, 0, 0};
  uLongf zn = compressBound(uLong(raw.size()));
  std::string z(zn, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(z.data()), &zn, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size())), Z_OK);
  z.resize(zn);
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr);
  for (auto& [type, data] : extraChunks) png += chunk(type, data);
  return png + chunk("IDAT", z) + chunk("IEND", "");
}

struct KindCase {
  const char* name;
  std::string png;
  std::string pixelBytes;  // the DIB's pixel area: blue, green, red, alpha, bottom row first
};

class PngKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(PngKinds, BecomeBlueGreenRedAlphaBottomUp) {
  auto dib = pngToDIB(GetParam().png);
  ASSERT_TRUE(dib) << dib.error().text();
  EXPECT_EQ(dib->substr(40), GetParam().pixelBytes);
}

using S = std::string;
INSTANTIATE_TEST_SUITE_P(
    Png, PngKinds,
    ::testing::Values(
        // 2 × 1 grey: 0x10, 0xF0.
        KindCase{"grey8", handmadePNG(2, 1, 8, 0, S("\0\x10\xF0", 3)), S("\x10\x10\x10\xFF\xF0\xF0\xF0\xFF", 8)},
        // 1 × 2 grey with alpha: top (0x20, a 0x40), bottom (0x80, a 0x00).
        KindCase{"grey_alpha", handmadePNG(1, 2, 8, 4, S("\0\x20\x40\0\x80\x00", 6)),
                 S("\x80\x80\x80\x00\x20\x20\x20\x40", 8)},
        // 1 × 1 RGB at 16 bits: the high byte of each sample counts.
        KindCase{"rgb16", handmadePNG(1, 1, 16, 2, S("\0\x12\x34\x56\x78\x9A\xBC", 7)), S("\x9A\x56\x12\xFF", 4)},
        // 2 × 1 palette with transparency for entry 1.
        KindCase{"palette_trns",
                 handmadePNG(2, 1, 8, 3, S("\0\x00\x01", 3),
                             {{"PLTE", S("\x01\x02\x03\x04\x05\x06", 6)}, {"tRNS", S("\xFF\x11", 2)}}),
                 S("\x03\x02\x01\xFF\x06\x05\x04\x11", 8)},
        // 1 × 1 RGBA at 16 bits: high bytes, alpha included.
        KindCase{"rgba16", handmadePNG(1, 1, 16, 6, S("\0\x12\x34\x56\x78\x9A\xBC\xDE\xF0", 9)), S("\x9A\x56\x12\xDE", 4)},
        // 2 × 1 grey at 16 bits whose first sample is the transparent key.
        KindCase{"grey16_key", handmadePNG(2, 1, 16, 0, S("\0\x12\x34\xAB\xCD", 5), {{"tRNS", S("\x12\x34", 2)}}),
                 S("\x12\x12\x12\x00\xAB\xAB\xAB\xFF", 8)},
        // 2 × 1 RGB whose second pixel is the transparent key.
        KindCase{"rgb_key", handmadePNG(2, 1, 8, 2, S("\0\x01\x02\x03\x04\x05\x06", 7), {{"tRNS", S("\0\x04\0\x05\0\x06", 6)}}),
                 S("\x03\x02\x01\xFF\x06\x05\x04\x00", 8)},
        // 3 × 1 palette at 1 bit: indices 1, 0, 1.
        KindCase{"palette1", handmadePNG(3, 1, 1, 3, S("\0\xA0", 2), {{"PLTE", S("\x01\x02\x03\x04\x05\x06", 6)}}),
                 S("\x06\x05\x04\xFF\x03\x02\x01\xFF\x06\x05\x04\xFF", 12)},
        // 4 × 1 grey at 2 bits: 0, 1, 2, 3 scale to 0x00, 0x55, 0xAA, 0xFF.
        KindCase{"grey2", handmadePNG(4, 1, 2, 0, S("\0\x1B", 2)),
                 S("\x00\x00\x00\xFF\x55\x55\x55\xFF\xAA\xAA\xAA\xFF\xFF\xFF\xFF\xFF", 16)},
        // 2 × 3 grey, rows filtered Sub, Paeth and Average: 10 15 / 11 17 / 9 19.
        KindCase{"filters", handmadePNG(2, 3, 8, 0, S("\x01\x0A\x05\x04\x01\x02\x03\x04\x06", 9)),
                 S("\x09\x09\x09\xFF\x13\x13\x13\xFF\x0B\x0B\x0B\xFF\x11\x11\x11\xFF\x0A\x0A\x0A\xFF\x0F\x0F\x0F\xFF", 24)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombrix::helper

namespace ombrix::helper {
namespace {

TEST(PngToDibMemory, ImageDataInflatingFarPastTheDeclaredSizeIsRefused) {
  // 1 × 1 RGB whose image data inflates to 16 MiB.
  std::string raw(16u << 20, '\0');
  auto dib = pngToDIB(handmadePNG(1, 1, 8, 2, raw));
  ASSERT_FALSE(dib);
  EXPECT_EQ(dib.error().text(), "png: the image data is larger than the picture it declares");
}

TEST(PngToDibMemory, AChunkDeclaringGigabytesIsRefusedWithoutAllocatingThem) {
  // Found by the fuzzer: after a short IDAT, the bytes "IEND" stand where a chunk length goes (1.2 GB).
  const unsigned char file[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x01, 0xe7, 0x70, 0x63, 0x48, 0x00, 0x00, 0x00,
      0x0c, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0xb3, 0xb3, 0xb3, 0xb3,
      0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x1a, 0x0a, 0x00, 0x00, 0x00,
      0x0d, 0x49, 0x48, 0x00, 0x07, 0xd7, 0x6f, 0xe4, 0x78, 0x00, 0x00, 0x00, 0xae, 0x42, 0x60, 0x82};
  auto dib = pngToDIB(std::string(reinterpret_cast<const char*>(file), sizeof file));
  ASSERT_FALSE(dib);
  EXPECT_EQ(dib.error().text(), "png: the image data is larger than the picture it declares");
}

TEST(PngToDibMemory, ImageDataTooShortToFillThePictureIsRefusedBeforeAnyRowIsWritten) {
  // Deflate makes at most 1,032 bytes of each byte it is given: one row of data cannot become 64. The
  // rows the decoder sets up are as wide as the header says, so such a file is refused before them.
  struct row {
    const char* name;
    uint8_t depth, colourType;
    bool interlaced;
  };
  for (const row& tc : {row{"rgba8", 8, 6, false}, row{"rgba16", 16, 6, false}, row{"rgba8_interlaced", 8, 6, true}}) {
    SCOPED_TRACE(tc.name);
    const uint32_t w = 4096, h = 64;
    std::string png = handmadePNG(w, h, tc.depth, tc.colourType, std::string(size_t(w) * tc.depth / 2 + 1, '\0'));
    if (tc.interlaced) {
      png[28] = 1;
      uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
      for (int i = 0; i < 4; i++) png[29 + i] = char(crc >> (24 - 8 * i));
    }
    std::vector<uint8_t> pixels(size_t(4) * w * h, 0xEE);
    auto st = decodePNGInto(png, PngTarget{pixels.data(), ptrdiff_t(4) * w, true});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "png: the image data is cut off");
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), uint8_t(0xEE)), ptrdiff_t(pixels.size()));
  }
}

TEST(PngToDibMemory, InterlacedPicturesWithinTheirSizeStillDecode) {
  // 3 × 3 grey, interlaced: seven passes, each row with its filter byte.
  // Pass sizes for 3 × 3: p1 1×1, p2 none, p3 none... (columns 0; rows 0), p4 1×1 (x=2,y=0), p5 2×1 (y=2),
  // p6 1×2 (x=1; y=0,2), p7 3×1 (y=1).
  std::string raw = std::string("\0\x01", 2) + std::string("\0\x03", 2) + std::string("\0\x07\x09", 3) +
                    std::string("\0\x02\0\x08", 4) + std::string("\0\x04\x05\x06", 4);
  std::string png = handmadePNG(3, 3, 8, 0, raw);
  png[28] = 1;  // interlace method in IHDR; fix its CRC
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
  for (int i = 0; i < 4; i++) png[29 + i] = char(crc >> (24 - 8 * i));
  auto img = decodePNG(png);
  ASSERT_TRUE(img) << img.error().text();
  std::string grey;
  for (uint32_t y = 0; y < 3; y++)
    for (uint32_t x = 0; x < 3; x++) grey += char(img->rgba(x, y)[0]);
  EXPECT_EQ(grey, std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9));
}

}  // namespace
}  // namespace ombrix::helper

namespace ombrix::helper {
namespace {

TEST(PngHeaderRead, TruncatedHeadersAreRefusedWithoutReadingPastThem) {
  // Found by the fuzzer: 24 bytes end inside IHDR, before its bit depth and colour type.
  std::string png = handmadePNG(2, 2, 8, 6, std::string(18, '\0'));
  for (size_t size : {0, 7, 8, 24, 28}) {
    auto h = pngHeader(png.substr(0, size));
    ASSERT_FALSE(h) << size;
    EXPECT_EQ(h.error().text(), size < 8 ? "png: not a PNG file" : "png: missing IHDR chunk") << size;
    EXPECT_FALSE(pngToDIB(png.substr(0, size))) << size;
  }
  auto h = pngHeader(png.substr(0, 29));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->width, 2u);
  EXPECT_EQ(h->bitDepth, 8);
  EXPECT_EQ(h->colourType, 6);
}

}  // namespace
}  // namespace ombrix::helper

namespace ombrix::helper {
namespace {

TEST(PngToDibChunks, EmptyDataChunksBeforeTheImageDataAreSkipped) {
  // Found by the fuzzer: a zero-length IDAT before the data made the decoder copy into a null buffer.
  std::string png = handmadePNG(2, 1, 8, 0, std::string("\0\x10\xF0", 3));
  std::string emptyIdat("\0\0\0\0IDAT\x35\xaf\x06\x1e", 12);
  size_t firstIdat = png.find("IDAT") - 4;
  png.insert(firstIdat, emptyIdat + emptyIdat);
  auto dib = pngToDIB(png);
  ASSERT_TRUE(dib) << dib.error().text();
  EXPECT_EQ(dib->substr(40), std::string("\x10\x10\x10\xFF\xF0\xF0\xF0\xFF", 8));
  // Only empty chunks: no image data at all.
  std::string none = png.substr(0, firstIdat + 24) + png.substr(png.find("IEND") - 4);
  auto refused = pngToDIB(none);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text().rfind("png: ", 0), 0u);
}

}  // namespace
}  // namespace ombrix::helper

namespace ombrix::helper {
namespace {

TEST(PngToDibChunks, AnEmptyDataChunkCutOffInItsChecksumIsRefusedCleanly) {
  // Found by the fuzzer: the file ends three bytes into an empty IDAT's checksum.
  std::string png = handmadePNG(2, 1, 8, 0, std::string("\0\x10\xF0", 3));
  std::string cut = png.substr(0, 33) + std::string("\0\0\0\0IDAT\0\0\x89", 11);
  auto dib = pngToDIB(cut);
  ASSERT_FALSE(dib);
  EXPECT_EQ(dib.error().text().rfind("png: ", 0), 0u);
}

}  // namespace
}  // namespace ombrix::helper

namespace ombrix::helper {
namespace {

// A valid 2 × 2 RGB picture and its chunks' places, to damage one thing at a time.
std::string sound() { return handmadePNG(2, 2, 8, 2, std::string("\0\1\2\3\4\5\6\0\7\x08\x09\x0A\x0B\x0C", 14)); }

void setChunkCrc(std::string& png, size_t chunkAt) {
  uint32_t length = uint32_t(uint8_t(png[chunkAt])) << 24 | uint32_t(uint8_t(png[chunkAt + 1])) << 16 |
                    uint32_t(uint8_t(png[chunkAt + 2])) << 8 | uint8_t(png[chunkAt + 3]);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + chunkAt + 4), uInt(4 + length));
  for (int i = 0; i < 4; i++) png[chunkAt + 8 + length + i] = char(crc >> (24 - 8 * i));
}

size_t chunkAt(const std::string& png, const char* type) { return png.find(type) - 4; }

struct DamageCase {
  const char* name;
  std::string png;
  const char* message;
};

std::string damaged(void (*edit)(std::string&)) {
  std::string png = sound();
  edit(png);
  return png;
}

class DamagedPngs : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedPngs, AreRefusedWithTheirMessage) {
  auto dib = pngToDIB(GetParam().png);
  ASSERT_FALSE(dib);
  EXPECT_EQ(dib.error().text(), GetParam().message);
  EXPECT_FALSE(decodePNG(GetParam().png));
}

INSTANTIATE_TEST_SUITE_P(
    Png, DamagedPngs,
    ::testing::Values(
        // A flipped bit in a chunk's stored CRC-32, or in its data with the old CRC-32 kept.
        DamageCase{"ihdr_crc", damaged([](std::string& p) { p[29] ^= 1; }), "png: damaged IHDR chunk (CRC mismatch)"},
        DamageCase{"idat_data", damaged([](std::string& p) { p[chunkAt(p, "IDAT") + 10] ^= 0x10; }),
                   "png: damaged IDAT chunk (CRC mismatch)"},
        DamageCase{"iend_crc", damaged([](std::string& p) { p[p.size() - 1] ^= 1; }), "png: damaged IEND chunk (CRC mismatch)"},
        // The zlib stream's Adler-32 (its last four bytes) damaged, the chunk's CRC-32 made to match.
        DamageCase{"adler32", damaged([](std::string& p) {
                     size_t at = chunkAt(p, "IDAT");
                     p[p.find("IEND") - 4 - 4 - 1] ^= 1;
                     setChunkCrc(p, at);
                   }),
                   "png: damaged image data (incorrect data check)"},
        // The zlib stream cut short inside a well-formed chunk.
        DamageCase{"stream_cut", damaged([](std::string& p) {
                     size_t at = chunkAt(p, "IDAT");
                     size_t length = uint8_t(p[at + 3]);
                     std::string cut = p.substr(0, at) + std::string("\0\0\0", 3) + char(length - 6) + "IDAT" +
                                       p.substr(at + 8, length - 6) + "0000" + p.substr(p.find("IEND") - 4);
                     setChunkCrc(cut, at);
                     p = cut;
                   }),
                   "png: the image data is cut off"},
        // The file ends inside its image data chunk.
        DamageCase{"file_cut", sound().substr(0, 50), "png: the file is cut off"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DamagedPngsSanity, TheUndamagedPictureDecodes) {
  auto dib = pngToDIB(sound());
  ASSERT_TRUE(dib) << dib.error().text();
  // Bottom row first: (7 8 9) (10 11 12), then (1 2 3) (4 5 6), as blue, green, red, alpha.
  EXPECT_EQ(dib->substr(40), std::string("\x09\x08\x07\xFF\x0C\x0B\x0A\xFF\x03\x02\x01\xFF\x06\x05\x04\xFF", 16));
}

}  // namespace
}  // namespace ombrix::helper

namespace ombrix::helper {
namespace {

// The concatenated IDAT chunks of a PNG: its deflated image data.
std::string idatBytes(const std::string& png) {
  std::string data;
  for (size_t at = 8; at + 12 <= png.size();) {
    uint32_t length = uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
                      uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
    if (png.compare(at + 4, 4, "IDAT") == 0) data += png.substr(at + 8, length);
    at += 12 + length;
  }
  return data;
}

// Wide rows, so the filter search's early stop falls inside rows: each picture must decode to its pixels,
// and rows after the first must carry the filter that leaves the smallest sum (-1: any).
struct FilterCase {
  const char* name;
  uint8_t (*value)(uint32_t x, uint32_t y, uint32_t channel);
  int filter;
};

class PngFilterChoice : public ::testing::TestWithParam<FilterCase> {};

TEST_P(PngFilterChoice, RowsRoundTripWithTheCheapestFilter) {
  constexpr uint32_t w = 700, h = 5;
  const FilterCase& c = GetParam();
  auto png = encodePNG(w, h, true, [&](uint32_t y, uint8_t* out) {
    for (uint32_t x = 0; x < w; x++)
      for (uint32_t ch = 0; ch < 3; ch++) out[x * 3 + ch] = c.value(x, y, ch);
  });
  ASSERT_TRUE(png) << png.error().text();
  auto img = decodePNG(*png);
  ASSERT_TRUE(img) << img.error().text();
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) {
      auto p = img->rgba(x, y);
      ASSERT_EQ((std::array<uint8_t, 4>{c.value(x, y, 0), c.value(x, y, 1), c.value(x, y, 2), 255}), p)
          << "x=" << x << " y=" << y;
    }
  // The filter bytes, from the inflated image data.
  std::string data = idatBytes(*png);
  std::vector<uint8_t> raw(h * (1 + w * 3));
  uLongf rawSize = uLongf(raw.size());
  ASSERT_EQ(uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(data.data()), uLong(data.size())), Z_OK);
  ASSERT_EQ(rawSize, raw.size());
  if (c.filter < 0) return;
  for (uint32_t y = 1; y < h; y++) EXPECT_EQ(raw[y * (1 + w * 3)], c.filter) << "row " << y;
}

INSTANTIATE_TEST_SUITE_P(
    Png, PngFilterChoice,
    ::testing::Values(
        // Equal sums go to the first filter tried: none.
        FilterCase{"black_none", [](uint32_t, uint32_t, uint32_t) { return uint8_t(0); }, 0},
        // A gentle ramp along each row, rows alternately 50 brighter and darker: left.
        FilterCase{"ramp_along_rows_sub",
                   [](uint32_t x, uint32_t y, uint32_t) { return uint8_t(x / 3 + 50 * (y % 2)); }, 1},
        // Columns that repeat down the picture: the row above.
        FilterCase{"columns_up", [](uint32_t x, uint32_t, uint32_t ch) { return uint8_t(x * 37 + ch * 101); }, 2},
        // Repeating columns on a rising floor: above where columns change, left elsewhere.
        FilterCase{"columns_on_a_ramp_paeth",
                   [](uint32_t x, uint32_t y, uint32_t) { return uint8_t((x * 7 % 3 == 0 ? 100 : 0) + 20 * y); }, 4},
        // Noise: any filter, but it must still come back exactly.
        FilterCase{"noise_any",
                   [](uint32_t x, uint32_t y, uint32_t ch) { return uint8_t((x * 2654435761u ^ y * 40503u ^ ch * 977u) >> 7); },
                   -1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombrix::helper

namespace ombrix::helper {
namespace {

// The filter search reckons 16 bytes at a time with the rest of a row done byte by byte: at widths on
// either side of that step, with and without alpha, and on pictures both noisy and repetitive (each
// deflated its own way), every row comes back exactly and carries the filter a plain reckoning of
// libpng's heuristic picks (the lowest type among equal sums).
struct SearchCase {
  uint32_t width;
  bool opaque;
  bool noisy;
};

class PngFilterSearch : public ::testing::TestWithParam<SearchCase> {};

uint8_t plainPaeth(int a, int b, int c) {
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

TEST_P(PngFilterSearch, EveryRowCarriesThePlainlyReckonedCheapestFilter) {
  const SearchCase c = GetParam();
  const uint32_t w = c.width, h = 80;
  const size_t bpp = c.opaque ? 3 : 4, n = w * bpp;
  std::vector<std::vector<uint8_t>> rows(h, std::vector<uint8_t>(n));
  uint32_t seed = w * 7919u + (c.opaque ? 1 : 2);
  for (uint32_t y = 0; y < h; y++)
    for (size_t i = 0; i < n; i++) {
      seed = seed * 1103515245u + 12345u;
      uint8_t noise = uint8_t(seed >> 24);
      // Repetitive: bands of 8 rows where averaging (flat with a little noise), the row above (columns
      // that repeat), Paeth (columns on a rising floor) and the left neighbour (a ramp along the row)
      // win in turn; noisy: noise on a ramp.
      size_t px = i / bpp, ch = i % bpp;
      uint8_t v;
      if (c.noisy) v = uint8_t(i / 5 + y + noise % 16);
      else if ((y / 8) % 4 == 0) v = uint8_t(100 + noise % 9);
      else if ((y / 8) % 4 == 1) v = uint8_t(px * 37 + ch * 101);
      else if ((y / 8) % 4 == 2) v = uint8_t((px * 7 % 3 == 0 ? 100 : 0) + 20 * y);
      else v = uint8_t(px / 3 + 50 * (y % 2));
      rows[y][i] = v;
    }
  auto png = encodePNG(w, h, c.opaque, [&](uint32_t y, uint8_t* out) { std::copy(rows[y].begin(), rows[y].end(), out); });
  ASSERT_TRUE(png) << png.error().text();
  auto img = decodePNG(*png);
  ASSERT_TRUE(img) << img.error().text();
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) {
      const uint8_t* p = &rows[y][x * bpp];
      ASSERT_EQ(img->rgba(x, y), (std::array<uint8_t, 4>{p[0], p[1], p[2], uint8_t(c.opaque ? 255 : p[3])}))
          << "x=" << x << " y=" << y;
    }
  std::string data = idatBytes(*png);
  std::vector<uint8_t> raw(h * (1 + n));
  uLongf rawSize = uLongf(raw.size());
  ASSERT_EQ(uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(data.data()), uLong(data.size())), Z_OK);
  ASSERT_EQ(rawSize, raw.size());
  std::set<int> seen;
  for (uint32_t y = 0; y < h; y++) {
    uint64_t best = UINT64_MAX;
    int want = 0;
    for (int t = 0; t < 5; t++) {
      uint64_t sum = 0;
      for (size_t i = 0; i < n; i++) {
        int x = rows[y][i], a = i >= bpp ? rows[y][i - bpp] : 0, b = y > 0 ? rows[y - 1][i] : 0,
            cc = y > 0 && i >= bpp ? rows[y - 1][i - bpp] : 0;
        int pred = t == 0 ? 0 : t == 1 ? a : t == 2 ? b : t == 3 ? (a + b) / 2 : plainPaeth(a, b, cc);
        uint8_t f = uint8_t(x - pred);
        sum += f < 128 ? f : 256 - f;
      }
      if (sum < best) best = sum, want = t;
    }
    ASSERT_EQ(int(raw[y * (1 + n)]), want) << "row " << y;
    seen.insert(want);
  }
  if (!c.noisy && w >= 16) {
    EXPECT_GE(seen.size(), 3u);  // the picture is worth its name
  }
}

INSTANTIATE_TEST_SUITE_P(Png, PngFilterSearch,
                         ::testing::Values(SearchCase{1, true, false}, SearchCase{5, false, false},
                                           SearchCase{16, true, false}, SearchCase{21, false, false},
                                           SearchCase{21, true, true}, SearchCase{700, true, false},
                                           SearchCase{700, false, false}, SearchCase{701, true, true},
                                           SearchCase{701, false, true}),
                         [](const auto& info) {
                           const SearchCase& c = info.param;
                           return std::to_string(c.width) + (c.opaque ? "_rgb" : "_rgba") + (c.noisy ? "_noisy" : "_repetitive");
                         });

}  // namespace
}  // namespace ombrix::helper
