// A zlib stream inflated on demand, a few bytes at a time, holding only the 32 KiB that deflate may refer
// back to and one span of output: the pictures' image data never exists inflated as a whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/error.h"

namespace ombrix::helper {

class zlibInflater {
 public:
  // Hands out the next piece of the compressed stream; false when there is none.
  using Source = std::function<bool(const uint8_t*& data, size_t& size)>;

  explicit zlibInflater(Source source);

  // Fills out with exactly n bytes of the stream. Errors read "png: ...".
  Status read(uint8_t* out, size_t n);
  // The stream must end here: its Adler-32 matches and no byte is left over.
  Status finish();

 private:
  struct Huffman {
    // Codes of up to kFastBits bits: symbol << 4 | length; 0 for a longer code.
    std::vector<uint16_t> fast;
    uint16_t count[16] = {};
    std::vector<uint16_t> symbols;
  };

  Status produce();
  Status startBlock();
  Status decodeSymbols();
  Status copyStored();
  Status readTrailer();
  Status build(Huffman& h, const uint8_t* lengths, size_t n);
  bool decode(const Huffman& h, int& symbol);

  void refill(int need);
  bool bits(int n, uint32_t& v);
  bool nextPiece();
  Status cutOff() const;

  Source source_;
  const uint8_t* in_ = nullptr;
  const uint8_t* inEnd_ = nullptr;
  uint64_t bitBuf_ = 0;
  int bitCount_ = 0;
  int padBits_ = 0;      // zero bits added past the end of the stream; consuming them means it was cut off
  bool inputOver_ = false;

  enum class State { header, blockStart, stored, huffman, trailer, done } state_ = State::header;
  bool lastBlock_ = false;
  uint32_t storedLeft_ = 0;
  Huffman lit_, dist_;

  std::vector<uint8_t> buf_;  // the window, then the output not yet taken
  size_t pos_ = 0;            // end of what has been produced
  size_t taken_ = 0;          // end of what read() has handed out
  uint64_t produced_ = 0;     // in all, for distances that reach back past the start
  uint32_t adler_ = 1;
};

}  // namespace ombrix::helper
