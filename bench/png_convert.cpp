// 3840 × 2160 32-bit pictures of several kinds (photo, flat UI, text, alpha, and a mixed desktop) from DIB
// to PNG and back, against libpng at its default settings on the same pixels in the same run. Each round
// times both sides once per kind, alternating which goes first; the median of the per-round ratios is the
// figure (a shared machine swings from one run to the next).
//   bench_png_convert [ROUNDS]   (default 7)
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "helper/clipboard/dib.h"

namespace {

constexpr uint32_t kWidth = 3840, kHeight = 2160;

uint32_t nextRandom(uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

using Pixels = std::vector<uint8_t>;  // top-down, 4 bytes a pixel: blue, green, red, fourth byte

void setPixel(Pixels& top, uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 0) {
  uint8_t* p = &top[(size_t(y) * kWidth + x) * 4];
  p[0] = b, p[1] = g, p[2] = r, p[3] = a;
}

// Stored bottom-up, as screenshots come; fourth bytes 0 unless the picture has alpha.
std::string toDib(const Pixels& top) {
  const size_t row = kWidth * 4;
  std::string dib(40 + row * kHeight, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) dib[at + i] = char(v >> (8 * i));
  };
  put32(0, 40);
  put32(4, kWidth);
  put32(8, kHeight);
  dib[12] = 1;
  dib[14] = 32;
  put32(20, uint32_t(row * kHeight));
  for (uint32_t y = 0; y < kHeight; y++) std::memcpy(&dib[40 + (kHeight - 1 - y) * row], &top[y * row], row);
  return dib;
}

struct Box { uint32_t x0, y0, x1, y1; };

// Smooth shading with sensor noise.
void paintPhoto(Pixels& top, Box b, uint32_t& seed) {
  for (uint32_t y = b.y0; y < b.y1; y++)
    for (uint32_t x = b.x0; x < b.x1; x++) {
      int noise = int(nextRandom(seed) % 9) - 4;
      setPixel(top, x, y, uint8_t(std::clamp(int(128 + 100 * std::sin(x / 90.0) * std::cos(y / 70.0)) + noise, 0, 255)),
               uint8_t(std::clamp(int(110 + 60 * std::sin((x + y) / 130.0)) + noise, 0, 255)),
               uint8_t(std::clamp(int(90 + 80 * std::cos(x / 50.0 - y / 160.0)) + noise, 0, 255)));
    }
}

void paintWallpaper(Pixels& top) {
  for (uint32_t y = 0; y < kHeight; y++)
    for (uint32_t x = 0; x < kWidth; x++)
      setPixel(top, x, y, uint8_t(20 + y / 20), uint8_t(60 + x / 40), uint8_t(140 + (x + y) / 60));
}

void paintWindow(Pixels& top, Box w) {
  for (uint32_t y = w.y0; y < w.y1; y++)
    for (uint32_t x = w.x0; x < w.x1; x++) {
      bool title = y < w.y0 + 60, border = x == w.x0 || x == w.x1 - 1 || y == w.y1 - 1;
      if (border) setPixel(top, x, y, 90, 90, 90);
      else if (title) setPixel(top, x, y, 230, 232, 236);
      else setPixel(top, x, y, 255, 255, 255);
    }
}

// Lines of small glyphs with anti-aliased edges.
void paintText(Pixels& top, Box w, uint32_t& seed) {
  for (uint32_t line = w.y0 + 90; line + 22 < w.y1; line += 32) {
    uint32_t x = w.x0 + 30;
    while (x + 20 < w.x1 - 30) {
      uint32_t word = 3 + nextRandom(seed) % 8;
      for (uint32_t c = 0; c < word && x + 12 < w.x1 - 30; c++, x += 12) {
        uint32_t glyph = nextRandom(seed);
        for (uint32_t gy = 0; gy < 18; gy++)
          for (uint32_t gx = 0; gx < 9; gx++)
            if ((glyph >> ((gy * 3 + gx) % 31)) & 1 && (gy * gx + glyph) % 3) {
              uint8_t v = uint8_t(20 + (gx * 37 + gy * 11) % 90);
              setPixel(top, x + gx, line + gy, v, v, v);
            }
      }
      x += 12;
    }
  }
}

// A desktop: a gradient wallpaper, windows with title bars and text, and a photo-like area.
std::string makeDesktop() {
  Pixels top(size_t(kWidth) * kHeight * 4);
  uint32_t seed = 12345;
  paintWallpaper(top);
  paintPhoto(top, {2200, 1200, 3600, 2000}, seed);
  for (Box w : {Box{100, 100, 1900, 1300}, Box{1500, 300, 3300, 1100}, Box{300, 1400, 2000, 2050}}) {
    paintWindow(top, w);
    paintText(top, w, seed);
  }
  return toDib(top);
}

std::string makePhoto() {
  Pixels top(size_t(kWidth) * kHeight * 4);
  uint32_t seed = 777;
  paintPhoto(top, {0, 0, kWidth, kHeight}, seed);
  return toDib(top);
}

// Flat colour: a plain desktop, overlapping windows, toolbars, buttons and panels, no text.
std::string makeFlatUi() {
  Pixels top(size_t(kWidth) * kHeight * 4);
  for (uint32_t y = 0; y < kHeight; y++)
    for (uint32_t x = 0; x < kWidth; x++) setPixel(top, x, y, 0, 99, 177);
  for (uint32_t y = kHeight - 80; y < kHeight; y++)  // task bar
    for (uint32_t x = 0; x < kWidth; x++) setPixel(top, x, y, 32, 32, 36);
  uint32_t seed = 4242;
  for (Box w : {Box{100, 100, 1900, 1300}, Box{1500, 300, 3300, 1100}, Box{300, 1400, 2000, 2050},
                Box{2400, 1200, 3700, 2000}}) {
    paintWindow(top, w);
    for (uint32_t y = w.y0 + 60; y < w.y0 + 110; y++)  // tool bar
      for (uint32_t x = w.x0 + 1; x < w.x1 - 1; x++) setPixel(top, x, y, 243, 243, 243);
    for (uint32_t y = w.y0 + 110; y < w.y1 - 1; y++)  // side panel
      for (uint32_t x = w.x0 + 1; x < w.x0 + 300; x++) setPixel(top, x, y, 250, 250, 252);
    for (int i = 0; i < 12; i++) {  // buttons
      uint32_t bx = w.x0 + 20 + nextRandom(seed) % (w.x1 - w.x0 - 200), by = w.y0 + 130 + nextRandom(seed) % (w.y1 - w.y0 - 200);
      uint8_t r = uint8_t(nextRandom(seed)), g = uint8_t(nextRandom(seed)), b = uint8_t(nextRandom(seed));
      for (uint32_t y = by; y < by + 40; y++)
        for (uint32_t x = bx; x < bx + 140; x++) setPixel(top, x, y, r, g, b);
    }
  }
  return toDib(top);
}

// A page of text in a few windows on white.
std::string makeText() {
  Pixels top(size_t(kWidth) * kHeight * 4);
  uint32_t seed = 99;
  for (uint32_t y = 0; y < kHeight; y++)
    for (uint32_t x = 0; x < kWidth; x++) setPixel(top, x, y, 255, 255, 255);
  for (Box w : {Box{0, 0, 1920, 2160}, Box{1920, 0, 3840, 2160}}) {
    paintWindow(top, w);
    paintText(top, w, seed);
  }
  return toDib(top);
}

// Alpha: a colour gradient whose alpha fades across the picture, a transparent frame and soft shadows.
std::string makeAlpha() {
  Pixels top(size_t(kWidth) * kHeight * 4);
  for (uint32_t y = 0; y < kHeight; y++)
    for (uint32_t x = 0; x < kWidth; x++) {
      bool frame = x < 100 || y < 100 || x >= kWidth - 100 || y >= kHeight - 100;
      uint8_t a = frame ? 0 : uint8_t(255 - (x + y) * 200 / (kWidth + kHeight));
      setPixel(top, x, y, frame ? 0 : uint8_t(x * 255 / kWidth), frame ? 0 : uint8_t(y * 255 / kHeight),
               frame ? 0 : uint8_t(128 + (x - y) / 64), a);
    }
  for (uint32_t y = 100; y < 130; y++)  // a soft shadow under the top edge
    for (uint32_t x = 100; x < kWidth - 100; x++) setPixel(top, x, y, 0, 0, 0, uint8_t(255 - (y - 100) * 8));
  return toDib(top);
}

bool hasAlpha(const std::string& dib) {
  for (size_t i = 43; i < dib.size(); i += 4)
    if (dib[i] != 0) return true;
  return false;
}

void appendToString(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}

// libpng with every default (zlib level 6, adaptive filters), fed rows as dibToPNG would produce them.
std::string libpngEncode(const std::string& dib) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) std::abort();
  const bool alpha = hasAlpha(dib);
  const size_t bpp = alpha ? 4 : 3;
  png_set_write_fn(png, &out, appendToString, nullptr);
  png_set_IHDR(png, info, kWidth, kHeight, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(kWidth * bpp);
  for (uint32_t y = 0; y < kHeight; y++) {
    const auto* in = reinterpret_cast<const uint8_t*>(dib.data() + 40 + size_t(kHeight - 1 - y) * kWidth * 4);
    for (uint32_t x = 0; x < kWidth; x++) {
      row[x * bpp] = in[x * 4 + 2];
      row[x * bpp + 1] = in[x * 4 + 1];
      row[x * bpp + 2] = in[x * 4];
      if (alpha) row[x * bpp + 3] = in[x * 4 + 3];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct Reader {
  const std::string* data;
  size_t at = 0;
};
void readFromString(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (r->at + n > r->data->size()) png_error(png, "short");
  std::memcpy(out, r->data->data() + r->at, n);
  r->at += n;
}

// libpng decoding to 8-bit RGBA whatever the kind, written as a bottom-up 32-bit DIB as pngToDIB does.
std::string libpngDecodeToDib(const std::string& file) {
  Reader reader{&file};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) std::abort();
  png_set_read_fn(png, &reader, readFromString);
  png_read_info(png, info);
  uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_bgr(png);  // stores blue, green, red, alpha directly
  png_read_update_info(png, info);
  std::string dib(40 + size_t(w) * h * 4, '\0');
  std::vector<png_bytep> rows(h);
  for (uint32_t y = 0; y < h; y++) rows[y] = reinterpret_cast<png_bytep>(&dib[40 + size_t(h - 1 - y) * w * 4]);
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  dib[0] = 40;
  return dib;
}

double seconds(auto&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}


struct Kind {
  Kind(const char* n, std::string d) : name(n), dib(std::move(d)) {}
  const char* name;
  std::string dib;
  std::string ours, theirs, oursBack, theirsBack;
  std::vector<double> encOurs, encLib, decOurs, decLib, encRatio, decRatio;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  std::vector<Kind> kinds;
  kinds.emplace_back("photo", makePhoto());
  kinds.emplace_back("flat UI", makeFlatUi());
  kinds.emplace_back("text", makeText());
  kinds.emplace_back("alpha", makeAlpha());
  kinds.emplace_back("desktop", makeDesktop());
  for (int r = 0; r < rounds; r++) {
    for (Kind& k : kinds) {
      // Alternate which side goes first so neither always meets a warm or a cold cache.
      auto runOurs = [&] { k.encOurs.push_back(seconds([&] { k.ours = ombrix::helper::dibToPNG(k.dib).value(); })); };
      auto runLib = [&] { k.encLib.push_back(seconds([&] { k.theirs = libpngEncode(k.dib); })); };
      if (r % 2) { runOurs(); runLib(); } else { runLib(); runOurs(); }
      k.encRatio.push_back(k.encOurs.back() / k.encLib.back());
      auto backOurs = [&] {
        k.decOurs.push_back(seconds([&] { k.oursBack = ombrix::helper::pngToDIB(k.ours).value(); }));
      };
      auto backLib = [&] { k.decLib.push_back(seconds([&] { k.theirsBack = libpngDecodeToDib(k.ours); })); };
      if (r % 2) { backOurs(); backLib(); } else { backLib(); backOurs(); }
      k.decRatio.push_back(k.decOurs.back() / k.decLib.back());
    }
  }
  std::printf("pictures: %ux%u 32-bit DIBs, %d rounds (medians of per-round ratios)\n", kWidth, kHeight, rounds);
  std::printf("%-8s %10s %10s %6s  %8s %8s %5s  %8s %8s %5s\n", "kind", "ours B", "libpng B", "size", "enc ms",
              "lib ms", "enc", "dec ms", "lib ms", "dec");
  size_t oursTotal = 0, theirsTotal = 0;
  double worstSize = 0, worstEnc = 0, worstDec = 0;
  for (Kind& k : kinds) {
    // Both decoders must give back the picture that went in (fourth bytes 0 become 255: opaque).
    const bool alpha = hasAlpha(k.dib);
    for (size_t i = 40; i < k.dib.size(); i += 4) {
      uint8_t wantA = alpha ? uint8_t(k.dib[i + 3]) : 255;
      if (std::memcmp(&k.dib[i], &k.oursBack[i], 3) != 0 || uint8_t(k.oursBack[i + 3]) != wantA ||
          std::memcmp(&k.oursBack[i], &k.theirsBack[i], 4) != 0) {
        std::printf("%s: pixel mismatch at byte %zu\n", k.name, i);
        return 1;
      }
    }
    double size = double(k.ours.size()) / double(k.theirs.size());
    double enc = median(k.encRatio), dec = median(k.decRatio);
    worstSize = std::max(worstSize, size), worstEnc = std::max(worstEnc, enc), worstDec = std::max(worstDec, dec);
    oursTotal += k.ours.size(), theirsTotal += k.theirs.size();
    std::printf("%-8s %10zu %10zu %6.3f  %8.1f %8.1f %5.2f  %8.1f %8.1f %5.2f\n", k.name, k.ours.size(),
                k.theirs.size(), size, median(k.encOurs) * 1e3, median(k.encLib) * 1e3, enc,
                median(k.decOurs) * 1e3, median(k.decLib) * 1e3, dec);
  }
  std::printf("overall size ratio %.3f; worst: size %.3f (goal <= 1.000), encode %.2f (goal <= 0.75), decode %.2f "
              "(goal <= 0.80)\n",
              double(oursTotal) / double(theirsTotal), worstSize, worstEnc, worstDec);
  bool met = worstSize <= 1.0 && worstEnc <= 0.75 && worstDec <= 0.8;
  std::printf("goals %s\n", met ? "met" : "NOT met");
  return 0;
}
