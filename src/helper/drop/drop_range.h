// A drop's file sent in pieces: "Content-Range: bytes START-END/TOTAL" on PUT /drop/{id}/file, and
// what a piece does to the partial file the earlier pieces left.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace ombrix::helper {

inline constexpr const char* kBadContentRange = "bad content range";
inline constexpr const char* kOffsetMismatch = "offset mismatch";
inline constexpr const char* kBodyNotTheRange = "the body is not as long as its range";

struct contentRange {
  int64_t start = 0;
  int64_t end = 0;  // the last byte, inclusive
  int64_t total = 0;
  int64_t length() const { return end - start + 1; }
  bool last() const { return end + 1 == total; }
  bool operator==(const contentRange&) const = default;
};

// "bytes START-END/TOTAL" with START <= END < TOTAL, decimal digits only; anything else (an unknown
// total "*", a range past the total, blanks inside) fails with "bad content range".
Result<contentRange> parseContentRange(std::string_view value);

// What a piece does, given the bytes the partial file holds and the request's Content-Length (-1
// when the body's length is not announced).
enum class pieceStep {
  write,           // write the body at START: START 0 starts the file again, START == have appends
  offsetMismatch,  // 409 {"error":"offset mismatch","have":have}; nothing changes
  badLength,       // 400: the announced body is not the range's length; nothing changes
};
pieceStep decidePiece(const contentRange& range, int64_t have, int64_t contentLength);

}  // namespace ombrix::helper
