// Deflate decoding with table lookups for the common short codes, and runs and matches copied in bulk:
// most of a screenshot's image data is long runs, which a byte-by-byte copy makes the slowest part.
#include "helper/clipboard/inflate.h"

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

namespace ombrix::helper {

namespace {

// The longest distance the tables below can give: 24577 plus 13 extra bits, at most 8191, is
// 32768.
constexpr size_t kWindow = 32768;
constexpr size_t kSpan = 256 * 1024;
constexpr size_t kMaxMatch = 258;
// Gives a table of 1,024 entries per code. Longer codes take the bitwise path in decode().
constexpr int kFastBits = 10;

// Indexed by symbol - 257. Symbol 266 is index 9: base 13 with one extra bit, so a length of 13 or
// 14.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by the distance symbol. Symbol 10 has base 33 and 4 extra bits, covering 33 to 48.
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

#if defined(__SSE2__)
// Adler-32 over 32-byte blocks: byte sums and position-weighted sums in vector lanes, reduced once per run
// of 5,536 bytes (the most before the 32-bit sums could overflow). Several times zlib's own on the
// image data, which it covers whole.
uint32_t adlerUpdate(uint32_t adler, const uint8_t* p, size_t n) {
  constexpr uint32_t kMod = 65521;
  uint64_t a = adler & 0xFFFF, b = adler >> 16;
  const __m128i zero = _mm_setzero_si128();
  const __m128i w0 = _mm_setr_epi16(32, 31, 30, 29, 28, 27, 26, 25), w1 = _mm_setr_epi16(24, 23, 22, 21, 20, 19, 18, 17);
  const __m128i w2 = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9), w3 = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  auto hsum = [](__m128i v) {
    alignas(16) uint32_t l[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(l), v);
    return uint64_t(l[0]) + l[1] + l[2] + l[3];
  };
  while (n >= 32) {
    const size_t blocks = n / 32 < 173 ? n / 32 : 173;
    n -= blocks * 32;
    __m128i s1 = zero, prefix = zero, s2 = zero;
    for (size_t k = 0; k < blocks; k++, p += 32) {
      __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
      // Adds the byte sum of the blocks before this one, so each earlier byte is counted once for
      // every later block. Times 32, that is the weight it gains by standing further from the end;
      // it must precede the update of s1.
      prefix = _mm_add_epi32(prefix, s1);
      s1 = _mm_add_epi32(s1, _mm_add_epi32(_mm_sad_epu8(v0, zero), _mm_sad_epu8(v1, zero)));
      s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi8(v0, zero), w0));
      s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpackhi_epi8(v0, zero), w1));
      s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi8(v1, zero), w2));
      s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpackhi_epi8(v1, zero), w3));
    }
    // Uses the value of a from before this run, which counts once for each of the run's bytes, so
    // b has to be updated before a.
    b += 32 * blocks * a + 32 * hsum(prefix) + hsum(s2);
    a += hsum(s1);
    a %= kMod;
    b %= kMod;
  }
  for (; n > 0; n--) {
    a += *p++;
    b += a;
  }
  return uint32_t((b % kMod) << 16 | (a % kMod));
}
#else
uint32_t adlerUpdate(uint32_t adler, const uint8_t* p, size_t n) { return uint32_t(adler32(adler, p, uInt(n))); }
#endif

Status damaged(const char* what) { return fail(std::string("png: damaged image data (") + what + ")"); }

}  // namespace

zlibInflater::zlibInflater(Source source) : source_(std::move(source)), buf_(kWindow + kSpan) {}

bool zlibInflater::nextPiece() {
  // Empty pieces are skipped, so true means at least one byte is there. Once the source has said
  // false it is not asked again. The piece is not copied: its memory must stay valid while it is
  // being read.
  while (!inputOver_) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (!source_(data, size)) {
      inputOver_ = true;
      break;
    }
    if (size > 0) {
      in_ = data;
      inEnd_ = data + size;
      return true;
    }
  }
  return false;
}

// Makes at least `need` bits (at most 57) available; past the end of the input, zero bits stand in.
void zlibInflater::refill(int need) {
  while (bitCount_ < need) {
    // Loads 8 bytes at once but counts only the whole bytes that fit: with 13 bits held, in_ moves
    // by (63 - 13) >> 3 = 6 bytes and the count becomes 61. Bits above the count already belong to
    // the byte at in_; a later refill ORs the same values over them, which changes nothing.
    if (inEnd_ - in_ >= 8) {
      uint64_t word;
      std::memcpy(&word, in_, 8);
      bitBuf_ |= word << bitCount_;
      in_ += (63 - bitCount_) >> 3;
      bitCount_ |= 56;
      continue;
    }
    // Padding lets decode() look 15 bits ahead near the end of a valid stream. bitCount_ -
    // padBits_ is the number of real bits, and taking more than that is what fails.
    if (in_ == inEnd_ && !nextPiece()) {
      padBits_ += 8;
      bitCount_ += 8;
      continue;
    }
    bitBuf_ |= uint64_t(*in_++) << bitCount_;
    bitCount_ += 8;
  }
}

// Takes n bits, lowest first. Asking for 0 bits succeeds with the value 0, which length and
// distance symbols without extra bits rely on.
bool zlibInflater::bits(int n, uint32_t& v) {
  refill(n);
  if (n > bitCount_ - padBits_) return false;
  v = uint32_t(bitBuf_ & ((uint64_t(1) << n) - 1));
  bitBuf_ >>= n;
  bitCount_ -= n;
  return true;
}

Status zlibInflater::cutOff() const { return fail("png: the image data is cut off"); }

Status zlibInflater::build(Huffman& h, const uint8_t* lengths, size_t n) {
  std::fill(std::begin(h.count), std::end(h.count), 0);
  for (size_t i = 0; i < n; i++) h.count[lengths[i]]++;
  h.count[0] = 0;
  // Over-subscribed sets are refused; incomplete ones only fail when a missing code is met.
  int left = 1;
  for (int len = 1; len < 16; len++) {
    // left is the number of codes still free at this length. Lengths 1, 2, 2 give 1, then 0, a
    // complete set; three codes of length 1 give 2 - 3 = -1.
    left = (left << 1) - h.count[len];
    if (left < 0) return damaged("invalid code lengths");
  }
  uint16_t offs[16];
  offs[1] = 0;
  // Each length gets its own stretch of symbols, in symbol order within it. Lengths {2, 1, 2} for
  // symbols 0 to 2 give the order 1, 0, 2, with the codes 10 for symbol 0, 0 for symbol 1 and 11
  // for symbol 2.
  for (int len = 1; len < 15; len++) offs[len + 1] = uint16_t(offs[len] + h.count[len]);
  h.symbols.assign(n, 0);
  for (size_t i = 0; i < n; i++) {
    if (lengths[i]) h.symbols[offs[lengths[i]]++] = uint16_t(i);
  }
  h.fast.assign(size_t(1) << kFastBits, 0);
  // Canonical codes, stored bit-reversed as the stream sends them.
  uint32_t code = 0;
  size_t index = 0;
  for (int len = 1; len < 16; len++) {
    for (int k = 0; k < h.count[len]; k++, code++, index++) {
      if (len > kFastBits) continue;
      uint32_t reversed = 0;
      for (int b = 0; b < len; b++) reversed |= ((code >> b) & 1) << (len - 1 - b);
      // Every index whose low bits are this code gets the entry, whatever follows in the stream.
      // Code 10 reversed is 01, so with length 2 it fills 1, 5, 9 and so on, 256 entries.
      for (uint32_t fill = reversed; fill < (1u << kFastBits); fill += 1u << len) {
        h.fast[fill] = uint16_t(h.symbols[index] << 4 | len);
      }
    }
    code <<= 1;
  }
  return ok();
}

// Has three outcomes: false when the code would need bits past the end of the input, true with a
// symbol, and true with -1 when no code matches. Callers must test for -1 before using the symbol
// as an index.
bool zlibInflater::decode(const Huffman& h, int& symbol) {
  refill(15);
  uint16_t e = h.fast[bitBuf_ & ((1u << kFastBits) - 1)];
  if (e != 0) {
    int len = e & 15;
    if (len > bitCount_ - padBits_) return false;
    bitBuf_ >>= len;
    bitCount_ -= len;
    symbol = e >> 4;
    return true;
  }
  // A longer code: canonical decoding one bit at a time.
  int code = 0, first = 0, index = 0;
  // The bits are only peeked at until a code matches. first is the lowest code of this length and
  // index the place of its symbol, so code - first picks the symbol within that length.
  for (int len = 1; len < 16; len++) {
    code |= int(bitBuf_ >> (len - 1)) & 1;
    int count = h.count[len];
    if (code - count < first) {
      if (len > bitCount_ - padBits_) return false;
      bitBuf_ >>= len;
      bitCount_ -= len;
      symbol = h.symbols[size_t(index + (code - first))];
      return true;
    }
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  symbol = -1;  // no such code
  return true;
}

Status zlibInflater::startBlock() {
  uint32_t header;
  if (!bits(3, header)) return cutOff();
  lastBlock_ = header & 1;
  switch (header >> 1) {
    case 0: {
      // Stored: the rest of this byte is dropped, then LEN and its complement.
      bitBuf_ >>= bitCount_ & 7;
      // Refills add whole bytes, so the count modulo 8 is what remains of the current byte: 61
      // bits held means 5 are dropped.
      bitCount_ -= bitCount_ & 7;
      uint32_t len, nlen;
      if (!bits(16, len) || !bits(16, nlen)) return cutOff();
      if ((len ^ 0xFFFF) != nlen) return damaged("invalid stored block lengths");
      // A length of 0 is valid: copyStored() then copies nothing and moves straight on to the next
      // state.
      storedLeft_ = len;
      state_ = State::stored;
      return ok();
    }
    case 1: {
      uint8_t lengths[288 + 32];
      std::fill(lengths, lengths + 144, 8);
      std::fill(lengths + 144, lengths + 256, 9);
      std::fill(lengths + 256, lengths + 280, 7);
      std::fill(lengths + 280, lengths + 288, 8);
      std::fill(lengths + 288, lengths + 320, 5);
      // All 288 lengths are needed to number the codes correctly, though decodeSymbols() refuses
      // symbols 286 and 287. Only 30 distance codes are built, so the two left over decode to -1.
      if (auto s = build(lit_, lengths, 288); !s) return s;
      if (auto s = build(dist_, lengths + 288, 30); !s) return s;
      state_ = State::huffman;
      return ok();
    }
    case 2: {
      uint32_t hlit, hdist, hclen;
      if (!bits(5, hlit) || !bits(5, hdist) || !bits(4, hclen)) return cutOff();
      hlit += 257, hdist += 1, hclen += 4;
      if (hlit > 286 || hdist > 30) return damaged("too many length or distance symbols");
      // The lengths arrive in this order and those not sent stay 0: with hclen at 4, only symbols
      // 16, 17, 18 and 0 are set.
      static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
      uint8_t codeLengths[19] = {};
      for (uint32_t i = 0; i < hclen; i++) {
        uint32_t v;
        if (!bits(3, v)) return cutOff();
        codeLengths[kOrder[i]] = uint8_t(v);
      }
      Huffman lengthCode;
      if (auto s = build(lengthCode, codeLengths, 19); !s) return s;
      uint8_t lengths[286 + 30] = {};
      // Literal and distance lengths form one sequence, so a repeat may run across the border
      // between them. They are split at hlit only when the codes are built.
      for (uint32_t i = 0; i < hlit + hdist;) {
        int sym;
        if (!decode(lengthCode, sym)) return cutOff();
        if (sym < 0) return damaged("invalid code lengths");
        if (sym < 16) {
          lengths[i++] = uint8_t(sym);
          continue;
        }
        uint32_t repeat;
        uint8_t value = 0;
        if (sym == 16) {
          if (i == 0) return damaged("invalid bit length repeat");
          value = lengths[i - 1];
          if (!bits(2, repeat)) return cutOff();
          repeat += 3;
        } else if (sym == 17) {
          if (!bits(3, repeat)) return cutOff();
          repeat += 3;
        } else {
          if (!bits(7, repeat)) return cutOff();
          repeat += 11;
        }
        if (i + repeat > hlit + hdist) return damaged("invalid bit length repeat");
        std::fill(lengths + i, lengths + i + repeat, value);
        i += repeat;
      }
      // Without a code for 256 the block could not end. A distance set of all zeros is accepted,
      // as a block of literals needs none; a match in it then fails on the distance code.
      if (lengths[256] == 0) return damaged("missing end-of-block code");
      if (auto s = build(lit_, lengths, hlit); !s) return s;
      if (auto s = build(dist_, lengths + hlit, hdist); !s) return s;
      state_ = State::huffman;
      return ok();
    }
    default: return damaged("invalid block type");
  }
}

Status zlibInflater::copyStored() {
  // Whole bytes still in the bit buffer come first, then the input itself.
  while (storedLeft_ > 0 && pos_ < buf_.size()) {
    if (bitCount_ - padBits_ >= 8) {
      buf_[pos_++] = uint8_t(bitBuf_);
      bitBuf_ >>= 8;
      bitCount_ -= 8;
      storedLeft_--;
      continue;
    }
    if (bitCount_ > padBits_) return damaged("invalid stored block");
    if (in_ == inEnd_ && !nextPiece()) return cutOff();
    bitBuf_ = 0;  // may hold a look-ahead of the bytes copied here
    // A block that does not fit the rest of the buffer keeps its state and storedLeft_, and the
    // next produce() carries on from there.
    size_t n = std::min({size_t(storedLeft_), size_t(inEnd_ - in_), buf_.size() - pos_});
    std::memcpy(buf_.data() + pos_, in_, n);
    in_ += n, pos_ += n, storedLeft_ -= uint32_t(n);
  }
  if (storedLeft_ == 0) state_ = lastBlock_ ? State::trailer : State::blockStart;
  return ok();
}

Status zlibInflater::decodeSymbols() {
  uint8_t* const out = buf_.data();
  // A match of 258 bytes begun at this position ends exactly at the end of the buffer, so matches
  // are written without checking the room again.
  const size_t limit = buf_.size() - kMaxMatch;
  while (pos_ <= limit) {
    int sym;
    if (!decode(lit_, sym)) return cutOff();
    if (sym < 256) {
      if (sym < 0) return damaged("invalid literal/length code");
      out[pos_++] = uint8_t(sym);
      continue;
    }
    if (sym == 256) {
      state_ = lastBlock_ ? State::trailer : State::blockStart;
      return ok();
    }
    sym -= 257;
    if (sym >= 29) return damaged("invalid literal/length code");
    uint32_t extra;
    if (!bits(kLengthExtra[sym], extra)) return cutOff();
    size_t length = kLengthBase[sym] + extra;
    int dsym;
    if (!decode(dist_, dsym)) return cutOff();
    if (dsym < 0 || dsym >= 30) return damaged("invalid distance code");
    if (!bits(kDistExtra[dsym], extra)) return cutOff();
    size_t distance = kDistBase[dsym] + extra;
    // produced_ plus what lies after the window is the whole output so far. After 10 bytes a
    // distance of 11 is refused, although the buffer does have bytes there.
    if (distance > produced_ + (pos_ - kWindow) || distance > pos_) return damaged("invalid distance too far back");
    uint8_t* to = out + pos_;
    const uint8_t* from = to - distance;
    if (distance >= length) {
      std::memcpy(to, from, length);
    } else if (distance == 1) {
      std::memset(to, *from, length);
    } else {
      // Overlapping: the pattern doubles with each copy.
      size_t done = 0;
      while (done < length) {
        // The source stays at from, and the finished part extends it. Distance 3 and length 10
        // copy 3, 6 and 1 bytes, none of which overlap their source.
        size_t n = std::min(distance + done, length - done);
        std::memcpy(to + done, from, n);
        done += n;
      }
    }
    pos_ += length;
  }
  return ok();
}

Status zlibInflater::readTrailer() {
  bitBuf_ >>= bitCount_ & 7;
  bitCount_ -= bitCount_ & 7;
  uint32_t stored = 0;
  for (int i = 0; i < 4; i++) {
    uint32_t b;
    if (!bits(8, b)) return cutOff();
    // The checksum is sent highest byte first, unlike the other numbers in the stream. adler_ must
    // already cover all the output at this point.
    stored = stored << 8 | b;
  }
  if (stored != adler_) return damaged("incorrect data check");
  state_ = State::done;
  return ok();
}

// Produces more output after what read() has taken, keeping the window before it.
Status zlibInflater::produce() {
  if (pos_ == 0) pos_ = taken_ = kWindow;  // the first call: an empty window
  // Too little room for another longest match: the last 32 KiB move to the front and output
  // restarts behind them. This overwrites older output, so read() and finish() call here only once
  // everything produced has been taken.
  if (pos_ > buf_.size() - kMaxMatch - 1) {
    produced_ += pos_ - kWindow;
    std::memmove(buf_.data(), buf_.data() + pos_ - kWindow, kWindow);
    pos_ = taken_ = kWindow;
  }
  const size_t start = pos_;
  // Headers and empty blocks yield no bytes, so the loop goes on until there is output or the
  // stream has ended.
  while (pos_ == start && state_ != State::done) {
    Status s = ok();
    switch (state_) {
      case State::header: {
        uint32_t cmf, flg;
        if (!bits(8, cmf) || !bits(8, flg)) return cutOff();
        if ((cmf & 15) != 8 || (cmf >> 4) > 7) return damaged("unknown compression method");
        // The two bytes read as one big-endian number must divide by 31: 0x78 0x9C is 30876 = 31 ×
        // 996.
        if ((cmf << 8 | flg) % 31 != 0) return damaged("incorrect header check");
        if (flg & 0x20) return damaged("a preset dictionary is not supported");
        state_ = State::blockStart;
        break;
      }
      case State::blockStart: s = startBlock(); break;
      case State::stored: s = copyStored(); break;
      case State::huffman: s = decodeSymbols(); break;
      case State::trailer:
        adler_ = adlerUpdate(adler_, buf_.data() + start, pos_ - start);
        return readTrailer();
      case State::done: break;
    }
    if (!s) return s;
    if (pos_ > buf_.size() - kMaxMatch - 1) break;
  }
  adler_ = adlerUpdate(adler_, buf_.data() + start, pos_ - start);
  // The trailer is checked in the same call that made the last bytes, so on a mismatch read()
  // fails before handing them out.
  if (state_ == State::trailer) return readTrailer();
  return ok();
}

Status zlibInflater::read(uint8_t* out, size_t n) {
  while (n > 0) {
    if (taken_ == pos_) {
      // The caller wants more bytes than the stream held, which counts as cut off even though the
      // stream itself ended properly.
      if (state_ == State::done) return cutOff();
      if (auto s = produce(); !s) return s;
      if (taken_ == pos_ && state_ == State::done) return cutOff();
      continue;
    }
    size_t k = std::min(n, pos_ - taken_);
    std::memcpy(out, buf_.data() + taken_, k);
    out += k, taken_ += k, n -= k;
  }
  return ok();
}

Status zlibInflater::finish() {
  while (state_ != State::done) {
    // Tested before each produce(), which could otherwise discard surplus bytes unnoticed. Empty
    // blocks and the trailer may still follow the last pixel, so the loop runs until the stream is
    // done.
    if (taken_ != pos_) return fail("png: the image data is larger than the picture it declares");
    if (auto s = produce(); !s) return s;
  }
  // The last produce() can both yield bytes and reach the end, which the loop's own test would
  // miss.
  if (taken_ != pos_) return fail("png: the image data is larger than the picture it declares");
  return ok();
}

}  // namespace ombrix::helper
