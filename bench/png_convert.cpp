// A 3840 × 2160 32-bit screen picture from DIB to PNG and back, against libpng at its default settings on
// the same pixels in the same run. Each round times both sides once; the median of the per-round ratios is
// the figure (a shared machine swings from one run to the next).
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
#include <vector>

#include "helper/dib.h"

namespace {

constexpr uint32_t kWidth = 3840, kHeight = 2160;

uint32_t nextRandom(uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

// A desktop: a gradient wallpaper, windows with title bars and lines of small glyphs, and a photo-like
// area with smooth shading and sensor noise. Stored bottom-up with fourth bytes 0, as screenshots come.
std::string makeScreenDib() {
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
  uint32_t seed = 12345;
  std::vector<uint8_t> top(row * kHeight);
  auto set = [&](uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = &top[y * row + x * 4];
    p[0] = b, p[1] = g, p[2] = r, p[3] = 0;
  };
  for (uint32_t y = 0; y < kHeight; y++)
    for (uint32_t x = 0; x < kWidth; x++) set(x, y, uint8_t(20 + y / 20), uint8_t(60 + x / 40), uint8_t(140 + (x + y) / 60));
  // Photo area.
  for (uint32_t y = 1200; y < 2000; y++)
    for (uint32_t x = 2200; x < 3600; x++) {
      int noise = int(nextRandom(seed) % 9) - 4;
      set(x, y, uint8_t(std::clamp(int(128 + 100 * std::sin(x / 90.0) * std::cos(y / 70.0)) + noise, 0, 255)),
          uint8_t(std::clamp(int(110 + 60 * std::sin((x + y) / 130.0)) + noise, 0, 255)),
          uint8_t(std::clamp(int(90 + 80 * std::cos(x / 50.0 - y / 160.0)) + noise, 0, 255)));
    }
  // Windows with text.
  struct Box { uint32_t x0, y0, x1, y1; };
  for (Box w : {Box{100, 100, 1900, 1300}, Box{1500, 300, 3300, 1100}, Box{300, 1400, 2000, 2050}}) {
    for (uint32_t y = w.y0; y < w.y1; y++)
      for (uint32_t x = w.x0; x < w.x1; x++) {
        bool title = y < w.y0 + 60, border = x == w.x0 || x == w.x1 - 1 || y == w.y1 - 1;
        if (border) set(x, y, 90, 90, 90);
        else if (title) set(x, y, 230, 232, 236);
        else set(x, y, 255, 255, 255);
      }
    for (uint32_t line = w.y0 + 90; line + 22 < w.y1; line += 32) {
      uint32_t x = w.x0 + 30;
      while (x + 20 < w.x1 - 30) {
        uint32_t word = 3 + nextRandom(seed) % 8;
        for (uint32_t c = 0; c < word && x + 12 < w.x1 - 30; c++, x += 12) {
          uint32_t glyph = nextRandom(seed);
          for (uint32_t gy = 0; gy < 18; gy++)
            for (uint32_t gx = 0; gx < 9; gx++)
              if ((glyph >> ((gy * 3 + gx) % 31)) & 1 && (gy * gx + glyph) % 3) {
                uint8_t v = uint8_t(20 + (gx * 37 + gy * 11) % 90);  // anti-aliased edges
                set(x + gx, line + gy, v, v, v);
              }
        }
        x += 12;
      }
    }
  }
  for (uint32_t y = 0; y < kHeight; y++) std::memcpy(&dib[40 + (kHeight - 1 - y) * row], &top[y * row], row);
  return dib;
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
  png_set_write_fn(png, &out, appendToString, nullptr);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(kWidth * 3);
  for (uint32_t y = 0; y < kHeight; y++) {
    const auto* in = reinterpret_cast<const uint8_t*>(dib.data() + 40 + size_t(kHeight - 1 - y) * kWidth * 4);
    for (uint32_t x = 0; x < kWidth; x++) {
      row[x * 3] = in[x * 4 + 2];
      row[x * 3 + 1] = in[x * 4 + 1];
      row[x * 3 + 2] = in[x * 4];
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

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  std::string dib = makeScreenDib();
  std::string ours, theirs, oursBack, theirsBack;
  std::vector<double> encOurs, encLib, decOurs, decLib, encRatio, decRatio;
  for (int r = 0; r < rounds; r++) {
    // Alternate which side goes first so neither always meets a warm or a cold cache.
    auto runOurs = [&] {
      encOurs.push_back(seconds([&] { ours = ombrix::helper::dibToPNG(dib).value(); }));
    };
    auto runLib = [&] { encLib.push_back(seconds([&] { theirs = libpngEncode(dib); })); };
    if (r % 2) { runOurs(); runLib(); } else { runLib(); runOurs(); }
    encRatio.push_back(encOurs.back() / encLib.back());
    auto backOurs = [&] {
      decOurs.push_back(seconds([&] { oursBack = ombrix::helper::pngToDIB(ours).value(); }));
    };
    auto backLib = [&] { decLib.push_back(seconds([&] { theirsBack = libpngDecodeToDib(ours); })); };
    if (r % 2) { backOurs(); backLib(); } else { backLib(); backOurs(); }
    decRatio.push_back(decOurs.back() / decLib.back());
  }
  // Both decoders must give back the picture that went in (the fourth bytes become 255: opaque).
  for (size_t i = 40; i < dib.size(); i += 4) {
    if (std::memcmp(&dib[i], &oursBack[i], 3) != 0 || uint8_t(oursBack[i + 3]) != 255 ||
        std::memcmp(&oursBack[i], &theirsBack[i], 4) != 0) {
      std::printf("pixel mismatch at byte %zu\n", i);
      return 1;
    }
  }
  std::printf("picture: %ux%u, 32-bit DIB of %zu bytes, %d rounds (medians)\n", kWidth, kHeight, dib.size(), rounds);
  std::printf("dib->png  ours %.1f ms  libpng %.1f ms  ratio %.2f (goal <= 1.00)\n", median(encOurs) * 1e3,
              median(encLib) * 1e3, median(encRatio));
  std::printf("png size  ours %zu bytes  libpng %zu bytes  ratio %.3f (goal <= 1.100)\n", ours.size(), theirs.size(),
              double(ours.size()) / double(theirs.size()));
  std::printf("png->dib  ours %.1f ms  libpng %.1f ms  ratio %.2f (goal <= 1.00)\n", median(decOurs) * 1e3,
              median(decLib) * 1e3, median(decRatio));
  bool met = median(encRatio) <= 1.0 && median(decRatio) <= 1.0 && ours.size() <= theirs.size() * 1.1;
  std::printf("goals %s\n", met ? "met" : "NOT met");
  return 0;
}
