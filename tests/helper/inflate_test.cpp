#include "helper/clipboard/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace ombrix::helper {
namespace {

std::string deflated(const std::string& raw, int level, int strategy, bool flushHalfway = false) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
  std::string out(deflateBound(&z, uLong(raw.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  if (flushHalfway) {
    z.avail_in = uInt(raw.size() / 2);
    deflate(&z, Z_FULL_FLUSH);
  }
  z.avail_in = uInt(raw.size() - (z.next_in - reinterpret_cast<const Bytef*>(raw.data())));
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Hands the stream out in pieces of `piece` bytes, as chunks of a file would.
zlibInflater::Source pieces(const std::string& stream, size_t piece) {
  return [&stream, piece, at = size_t(0)](const uint8_t*& data, size_t& size) mutable {
    if (at >= stream.size()) return false;
    data = reinterpret_cast<const uint8_t*>(stream.data()) + at;
    size = std::min(piece, stream.size() - at);
    at += size;
    return true;
  };
}

// Reads n bytes in reads of `step`, then finishes.
Status inflateAll(zlibInflater& in, std::string& out, size_t n, size_t step) {
  out.assign(n, '\0');
  for (size_t at = 0; at < n; at += step) {
    if (auto s = in.read(reinterpret_cast<uint8_t*>(out.data()) + at, std::min(step, n - at)); !s) return s;
  }
  return in.finish();
}

std::string sample(size_t n, int kind) {
  std::string s(n, '\0');
  uint32_t seed = 7;
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1103515245 + 12345;
    switch (kind) {
      case 0: s[i] = char(seed >> 16); break;                        // noise: stored or literal-heavy
      case 1: s[i] = char((i / 300) % 5); break;                     // long runs
      default: s[i] = char("abcabcabd"[i % 9] + (i % 4096 == 0)); break;  // short repeats, overlapping matches
    }
  }
  return s;
}

TEST(ZlibInflater, GivesBackWhatZlibCompressedInEveryBlockKind) {
  struct Case {
    const char* name;
    size_t size;
    int kind, level, strategy;
    bool flush;
  };
  const Case cases[] = {
      {"stored", 100000, 0, 0, Z_DEFAULT_STRATEGY, false},   {"fixed codes", 5000, 2, 6, Z_FIXED, false},
      {"dynamic noise", 300000, 0, 6, Z_DEFAULT_STRATEGY, false}, {"dynamic runs", 1500000, 1, 9, Z_DEFAULT_STRATEGY, false},
      {"runs as rle", 700000, 1, 6, Z_RLE, false},           {"repeats filtered", 400000, 2, 4, Z_FILTERED, true},
      {"huffman only", 200000, 2, 6, Z_HUFFMAN_ONLY, true},  {"empty", 0, 0, 6, Z_DEFAULT_STRATEGY, false},
  };
  for (const Case& c : cases) {
    std::string raw = sample(c.size, c.kind);
    std::string stream = deflated(raw, c.level, c.strategy, c.flush);
    for (auto [piece, step] : {std::pair<size_t, size_t>{1, 7}, {4093, 11521}, {stream.size() + 1, 1 << 20}}) {
      zlibInflater in(pieces(stream, piece));
      std::string out;
      Status s = inflateAll(in, out, raw.size(), step);
      ASSERT_TRUE(s) << c.name << ": " << s.error().text();
      EXPECT_TRUE(out == raw) << c.name << " in pieces of " << piece;
    }
  }
}

TEST(ZlibInflater, DamagedStreamsFailWithTheirMessage) {
  const std::string raw = sample(20000, 2);
  const std::string good = deflated(raw, 6, Z_DEFAULT_STRATEGY);
  auto edited = [&](auto edit) {
    std::string s = good;
    edit(s);
    return s;
  };
  struct Case {
    const char* name;
    std::string stream;
    size_t want;  // bytes read before finishing
    const char* message;
  };
  const Case cases[] = {
      {"adler32", edited([](std::string& s) { s.back() ^= 1; }), raw.size(), "png: damaged image data (incorrect data check)"},
      {"header check", edited([](std::string& s) { s[1] ^= 1; }), raw.size(), "png: damaged image data (incorrect header check)"},
      {"not deflate", edited([](std::string& s) { s[0] = 0x79; }), raw.size(), "png: damaged image data (unknown compression method)"},
      {"block type 3", std::string("\x78\x01\x07", 3), 1, "png: damaged image data (invalid block type)"},
      {"stored lengths", std::string("\x78\x01\x01\x05\x00\x00\x00", 7), 1, "png: damaged image data (invalid stored block lengths)"},
      // A fixed-code block whose first match reaches back before the stream's start.
      {"too far back", deflated("", 6, Z_FIXED).substr(0, 2) + std::string("\x03\x02\x00\x00", 4), 4,
       "png: damaged image data (invalid distance too far back)"},
      {"cut short", good.substr(0, good.size() / 2), raw.size(), "png: the image data is cut off"},
      {"trailer cut", good.substr(0, good.size() - 2), raw.size(), "png: the image data is cut off"},
      {"more than asked", good, raw.size() - 1, "png: the image data is larger than the picture it declares"},
      {"less than asked", good, raw.size() + 1, "png: the image data is cut off"},
  };
  for (const Case& c : cases) {
    zlibInflater in(pieces(c.stream, 5));
    std::string out;
    Status s = inflateAll(in, out, c.want, 4096);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().text(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace ombrix::helper
