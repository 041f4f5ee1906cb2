/*
 * Moves writing and hashing off the thread that receives data. The caller fills one buffer through
 * add, and handOver queues it in full_ and takes an emptied one from spare_; run writes, hashes
 * and returns each piece. The fixed number of buffers bounds memory and makes a fast sender wait
 * for a slow disk. mu_ guards both queues, failure_ and closing_, while filling_ belongs to the
 * caller alone.
 */
#include "updates/piece_writer.h"

#include <algorithm>

namespace ombrix::updates {

pieceWriter::pieceWriter(platform::openFile& file, platform::sha256Digest& digest,
                         std::function<void(uint64_t)> afterPiece)
    : file_(file), digest_(digest), afterPiece_(std::move(afterPiece)) {
  for (size_t i = 0; i < kPieces - 1; i++) {
    spare_.emplace_back();
    spare_.back().reserve(kPieceBytes);
  }
  filling_.reserve(kPieceBytes);
  // Started last, because run uses the queues filled above.
  thread_ = std::thread([this] { run(); });
}

pieceWriter::~pieceWriter() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

Status pieceWriter::add(std::string_view data) {
  while (!data.empty()) {
    // With 10 bytes of room and 25 arriving, 10 complete this piece and 15 go on to the next.
    size_t take = std::min(data.size(), kPieceBytes - filling_.size());
    filling_.append(data.substr(0, take));
    data.remove_prefix(take);
    if (filling_.size() == kPieceBytes) {
      if (auto st = handOver(); !st) return st;
    }
  }
  return ok();
}

Status pieceWriter::handOver() {
  std::unique_lock lock(mu_);
  if (!failure_) return failure_;
  full_.push_back(std::move(filling_));
  cv_.notify_all();
  // Waking on a failure too is essential: the thread has then ended and will return no more
  // buffers.
  cv_.wait(lock, [&] { return !spare_.empty() || !failure_; });
  if (!failure_) return failure_;
  filling_ = std::move(spare_.back());
  spare_.pop_back();
  filling_.clear();
  return ok();
}

Status pieceWriter::finish() {
  if (!filling_.empty()) {
    if (auto st = handOver(); !st) return st;
  }
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return full_.empty() || !failure_; });
  return failure_;
}

void pieceWriter::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return !full_.empty() || closing_; });
    // Testing the queue rather than closing_ lets pieces already queued be written before the
    // thread ends.
    if (full_.empty()) return;  // closing with nothing left
    std::string piece = std::move(full_.front());
    lock.unlock();
    Status st = file_.writeAll(piece);
    if (st) st = digest_.update(piece);
    if (st) {
      written_ += piece.size();
      if (afterPiece_) afterPiece_(written_);
    }
    lock.lock();
    // The emptied entry leaves the queue only after the write, so an empty full_ tells finish that
    // everything is on file and hashed.
    full_.pop_front();
    if (!st && failure_) failure_ = std::move(st);
    spare_.push_back(std::move(piece));
    cv_.notify_all();
    if (!failure_) {
      full_.clear();
      return;
    }
  }
}

}  // namespace ombrix::updates
