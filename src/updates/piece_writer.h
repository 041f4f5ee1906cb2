// Writes a download to its file and through SHA-256 on a thread of its own, in fixed 256 KiB pieces,
// so that receiving (TLS) and writing plus hashing overlap. Memory is bounded by a few pieces.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "platform/file.h"
#include "platform/sha256.h"

namespace ombrix::updates {

inline constexpr size_t kPieceBytes = 256 * 1024;

class pieceWriter {
 public:
  // afterPiece gets the bytes written so far, on the writer's thread.
  pieceWriter(platform::openFile& file, platform::sha256Digest& digest, std::function<void(uint64_t)> afterPiece);
  ~pieceWriter();
  pieceWriter(const pieceWriter&) = delete;
  pieceWriter& operator=(const pieceWriter&) = delete;

  // Takes bytes as they arrive; fails with the writer's first error.
  Status add(std::string_view data);
  // Hands over the last partial piece, waits until everything is written and returns the first error.
  Status finish();

 private:
  Status handOver();  // the filling piece to the writer
  void run();

  platform::openFile& file_;
  platform::sha256Digest& digest_;
  std::function<void(uint64_t)> afterPiece_;

  static constexpr size_t kPieces = 4;
  std::vector<std::string> spare_;  // mu_: empty pieces
  std::deque<std::string> full_;    // mu_: pieces waiting to be written
  std::string filling_;             // the caller's thread only
  bool closing_ = false;            // mu_
  Status failure_;                  // mu_
  uint64_t written_ = 0;            // the writer's thread only
  std::mutex mu_;
  std::condition_variable cv_;
  std::thread thread_;
};

}  // namespace ombrix::updates
