// PNG decoding through stb_image, built with its PNG reader only: it is small, fuzzed continuously, and
// compiles for both targets from its header.
#include <climits>
#include <cstring>
#include <memory>

#include "helper/png.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_FAILURE_USERMSG
#define STBI_MAX_DIMENSIONS (1 << 24)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace ombrix::helper {

namespace {

uint32_t bigEndian32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

}  // namespace

Result<PngSize> pngDeclaredSize(std::string_view png) {
  // Signature, then the IHDR chunk: length 13, type, width, height.
  if (png.size() < 24 || std::memcmp(png.data(), kSignature, 8) != 0) return fail("png: not a PNG file");
  auto* p = reinterpret_cast<const unsigned char*>(png.data());
  if (bigEndian32(p + 8) != 13 || std::memcmp(p + 12, "IHDR", 4) != 0) return fail("png: missing IHDR chunk");
  PngSize size{bigEndian32(p + 16), bigEndian32(p + 20)};
  if (size.width == 0 || size.height == 0 || size.width > INT32_MAX || size.height > INT32_MAX) {
    return fail("png: invalid picture size");
  }
  return size;
}

Result<DecodedImage> decodePNG(std::string_view png) {
  if (png.size() > INT_MAX) return fail("png: file too large");
  int width = 0, height = 0, channels = 0;
  unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), int(png.size()), &width, &height,
                            &channels, 0);
  if (!pixels) {
    const char* reason = stbi_failure_reason();
    return fail(std::string("png: ") + (reason ? reason : "cannot decode"));
  }
  DecodedImage image;
  image.width = uint32_t(width);
  image.height = uint32_t(height);
  image.channels = channels;
  image.pixels = std::shared_ptr<const uint8_t>(pixels, [](const uint8_t* p) { stbi_image_free(const_cast<uint8_t*>(p)); });
  return image;
}

}  // namespace ombrix::helper
